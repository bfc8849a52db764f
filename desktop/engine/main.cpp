// Entry point of qv-scanner-engine: checks the command line and the target,
// then locates printers alone (--discover-only) or runs a full scan.
#include <csignal>
#include <optional>

#include "desktop/engine/command_line.h"
#include "desktop/discovery/find_printers.h"
#include "desktop/net/local_peer.h"
#include "desktop/engine/run_loop.h"
#include "desktop/lines/status_lines.h"

namespace {

constexpr int exit_located = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;
constexpr int exit_none_located = 3;

}  // namespace

int main(int argc, char** argv) {
  std::optional<desktop::EngineOptions> options = desktop::parse_command_line(argc, argv);
  if (!options) return exit_refused;  // silent: the parent knows what it asked for

  // A parent that stops reading must show up as a failed write, not kill us.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return exit_failed;

  const tessaline::platform::DiagnosticRequest& request = options->request;
  if (!request.target.empty() && !desktop::local_peer(request.target)) {
    desktop::print_target_refused();
    return exit_refused;
  }

  try {
    if (options->discover_only) {
      const desktop::DiscoveryResult found = desktop::find_printers(request.target, request.port);
      return found.located.empty() ? exit_none_located : exit_located;
    }
    return desktop::run(request, options->interactive);
  } catch (...) {
    desktop::print_engine_failed();
    return exit_failed;
  }
}
