#pragma once
// What the engine's generic layers must know of Elegoo CC2 printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& elegoo_cc2_family();

}  // namespace tessaline::platform
