#pragma once
// The engine's command line: "--scan" first, then flags and options in any
// order, the last value of a repeated option winning.
#include <optional>

#include "platform/diagnostics/diagnostic_request.h"

namespace desktop {

struct EngineOptions {
  tessaline::platform::DiagnosticRequest request;
  bool interactive = false;    // credential prompts may be answered on standard input
  bool discover_only = false;  // locate printers, connect to none
};

// The options of a well-formed command line (argv[0] is the program), or
// nothing when it is refused. Refusal says nothing; the caller exits 2.
// The target's address form is not checked here but by the local peer gate.
std::optional<EngineOptions> parse_command_line(int argc, const char* const* argv);

}  // namespace desktop
