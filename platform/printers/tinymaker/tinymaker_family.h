#pragma once
// What the engine's generic layers must know of TinyMaker resin printers.
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& tinymaker_family();

}  // namespace tessaline::platform
