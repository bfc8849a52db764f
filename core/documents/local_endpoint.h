#pragma once
// Whether a configured printer endpoint text names a printer on the local
// network, in a form that the printer's protocol allows. Pure text checking:
// nothing is resolved or opened.
#include <string_view>

#include "core/model/printer_protocol.h"

namespace tessaline::core {

bool is_local_printer_endpoint(std::string_view endpoint, PrinterProtocol protocol);

}  // namespace tessaline::core
