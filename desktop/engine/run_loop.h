#pragma once
// One full scan: discovery, then every printer found connected, observed and
// reported in turn, driven from the calling thread every 50 ms while the
// trace export thread writes the trace to standard output.
#include <unistd.h>

#include "desktop/backend/backend.h"
#include "platform/diagnostics/diagnostic_request.h"

namespace desktop {

// What a scan reads and writes besides standard error. The engine uses the
// defaults; tests hand in a scripted discovery and pipes.
struct RunOptions {
  DiscoverPrinters discover = find_printers;  // the backend's discovery task
  int trace_fd = STDOUT_FILENO;               // one trace record per line
  int answer_fd = STDIN_FILENO;               // one credential answer per AUTH prompt
};

// Runs the scan and returns its exit code: 0 at least one printer observed;
// 1 the trace output failed or discovery failed; 2 the session could not
// start; 3 no printer observed. `interactive` lets AUTH prompts be answered;
// without it a printer that needs credentials is skipped. Exceptions (a
// thread that cannot be made, a failed discovery task) propagate.
int run(tessaline::platform::DiagnosticRequest request, bool interactive);
int run(tessaline::platform::DiagnosticRequest request, bool interactive,
        const RunOptions& options);

}  // namespace desktop
