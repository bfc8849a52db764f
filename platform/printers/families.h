#pragma once
// The table of printer families: one row per family, found by protocol. The
// generic layers (diagnostic service, discovery, lines) read a family's needs
// here instead of knowing any family themselves.
#include <span>

#include "core/model/printer_protocol.h"
#include "platform/family/printer_family.h"

namespace tessaline::platform {

// The family that speaks the protocol; a protocol no family speaks (or a value
// without a driver) gets a family that asks nothing.
const PrinterFamily& printer_family(core::PrinterProtocol protocol);

// Every row of the table.
std::span<const PrinterFamily* const> printer_families();

}  // namespace tessaline::platform
