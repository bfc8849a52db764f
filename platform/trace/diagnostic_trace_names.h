#pragma once
// The names under which the diagnostic service files a connection's trace:
// the protocol word, and the alias that stands in for the printer's host in
// every record (the family's trace rules name the other aliases).
#include <string_view>

#include "core/model/printer_protocol.h"

namespace tessaline::platform {

// "moonraker", "bambu", ... by protocol value; "unknown" for any value
// without a name.
std::string_view trace_protocol_name(core::PrinterProtocol protocol);

inline constexpr std::string_view trace_host_alias = "printer-host.invalid";

// The host of an endpoint text: after its first "://" when it has one, cut
// before the first "/" or ":".
std::string_view trace_endpoint_host(std::string_view endpoint);

}  // namespace tessaline::platform
