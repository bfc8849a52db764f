#pragma once
// What the engine's generic layers must know of PrusaLink printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& prusalink_family();

}  // namespace tessaline::platform
