#include "platform/trace/diagnostic_trace_names.h"

#include <array>
#include <cstddef>

namespace tessaline::platform {
namespace {

constexpr std::array<std::string_view, 12> protocol_names{
    "moonraker", "bambu",     "prusalink", "elegoo",   "elegoo_cc2", "unknown",
    "uniformation", "tinymaker", "octoprint", "anycubic", "formlabs", "creality_lan"};

constexpr std::string_view host_alias = "printer-host.invalid";

}  // namespace

std::string_view trace_protocol_name(core::PrinterProtocol protocol) {
  const auto index = static_cast<std::size_t>(protocol);
  return index < protocol_names.size() ? protocol_names[index] : "unknown";
}

TraceIdentityAliases trace_identity_aliases(core::PrinterProtocol protocol) {
  if (protocol == core::PrinterProtocol::elegoo_sdcp ||
      protocol == core::PrinterProtocol::uniformation_sdcp) {
    return {"00000000000000000000000000000001", "00000000000000000000000000000002", host_alias};
  }
  return {"printer-serial", "printer-identity", host_alias};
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
