// TEMPORARY stand-in until the real local endpoint test is merged: accepts nothing.
#include "core/local_endpoint.h"

namespace tessaline::core {

bool is_local_printer_endpoint(std::string_view, PrinterProtocol) { return false; }

}  // namespace tessaline::core
