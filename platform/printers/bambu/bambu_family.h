#pragma once
// What the engine's generic layers must know of Bambu LAN printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& bambu_family();

}  // namespace tessaline::platform
