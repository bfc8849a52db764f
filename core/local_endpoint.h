#pragma once
// TEMPORARY stand-in until the real local endpoint test is merged.
#include <string_view>

#include "core/printer_protocol.h"

namespace tessaline::core {

bool is_local_printer_endpoint(std::string_view endpoint, PrinterProtocol protocol);

}  // namespace tessaline::core
