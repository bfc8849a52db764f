#pragma once
// The names under which the diagnostic service files a connection's trace:
// the protocol word, and the aliases that stand in for the printer's serial,
// network identity and host in every record.
#include <string_view>

#include "core/model/printer_protocol.h"

namespace tessaline::platform {

// "moonraker", "bambu", ... by protocol value; "unknown" for any value
// without a name.
std::string_view trace_protocol_name(core::PrinterProtocol protocol);

struct TraceIdentityAliases {
  std::string_view serial;
  std::string_view network_identity;
  std::string_view host;
};

// SDCP mainboard and message ids are hex digits; their aliases keep that
// shape so a redacted record still reads as the protocol wrote it.
TraceIdentityAliases trace_identity_aliases(core::PrinterProtocol protocol);

// The host of an endpoint text: after its first "://" when it has one, cut
// before the first "/" or ":".
std::string_view trace_endpoint_host(std::string_view endpoint);

}  // namespace tessaline::platform
