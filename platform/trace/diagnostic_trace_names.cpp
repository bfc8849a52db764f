#include "platform/trace/diagnostic_trace_names.h"

#include <cstddef>

namespace tessaline::platform {

std::string_view trace_protocol_name(core::PrinterProtocol protocol) {
  return core::printer_driver(protocol).trace_name;
}

std::string_view trace_endpoint_host(std::string_view endpoint) {
  std::string_view host = endpoint;
  if (endpoint.size() > 2) {
    const std::size_t scheme = endpoint.find("://");
    if (scheme != std::string_view::npos) host = endpoint.substr(scheme + 3);
  }
  return host.substr(0, host.find_first_of("/:"));
}

}  // namespace tessaline::platform
