#pragma once
// What the engine's generic layers must know of the signed Anycubic LAN printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& anycubic_family();

}  // namespace tessaline::platform
