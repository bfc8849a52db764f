#pragma once
// Records what the Moonraker status parser was given: the object-query body
// and the session's context (tool objects, chamber sensor and light, file
// metadata), so a trace shows why a snapshot came out as it did.
#include <string_view>

#include "platform/trace/diagnostic_transport_trace.h"
#include "platform/printers/moonraker/moonraker_status_parser.h"

namespace tessaline::platform {

void trace_moonraker_parser_input(DiagnosticTransportTrace& trace, std::string_view body,
                                  const MoonrakerStatusParseContext& context);

}  // namespace tessaline::platform
