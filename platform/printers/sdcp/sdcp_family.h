#pragma once
// What the engine's generic layers must know of the SDCP printers (Elegoo and Uniformation).
#include "platform/family/printer_family.h"

namespace tessaline::platform {

const PrinterFamily& sdcp_family();

}  // namespace tessaline::platform
