#pragma once
// What the engine's generic layers must know of Moonraker (Klipper) printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& moonraker_family();

}  // namespace tessaline::platform
