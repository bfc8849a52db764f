#pragma once
// What the engine's generic layers must know of OctoPrint printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& octoprint_family();

}  // namespace tessaline::platform
