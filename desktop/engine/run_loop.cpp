#include "desktop/engine/run_loop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>

#include "core/trace/trace_sink.h"
#include "desktop/engine/credential_prompts.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/lines/status_lines.h"
#include "desktop/engine/trace_export.h"
#include "platform/diagnostics/diagnostic_service.h"

namespace desktop {
namespace {

using tessaline::core::CoverageStatus;
using tessaline::core::DiagnosticFeature;
using tessaline::core::DiagnosticPrinterResult;
using tessaline::core::DiagnosticPrinterState;
using tessaline::platform::DiagnosticSnapshot;

constexpr auto loop_period = std::chrono::milliseconds(50);

bool finished(DiagnosticPrinterState state) {
  return state == DiagnosticPrinterState::complete || state == DiagnosticPrinterState::failed ||
         state == DiagnosticPrinterState::skipped;
}

bool observed(const DiagnosticPrinterResult& result) {
  return result.state == DiagnosticPrinterState::complete &&
         result.coverage.entry(DiagnosticFeature::telemetry).status == CoverageStatus::observed;
}

// The losses, the printers not reported yet and the summary; returns the
// exit code of the finished session.
int finish_session(const DiagnosticSnapshot& snapshot, std::set<std::uint32_t>& reported) {
  report_gap("discovery_incomplete", snapshot.discovery_incomplete ? 1 : 0);
  report_gap("trace_dropped", snapshot.trace_dropped);
  report_gap("services_dropped", snapshot.services_dropped);
  report_gap("printers_dropped", snapshot.printers_dropped);
  std::size_t observed_printers = 0;
  for (const DiagnosticPrinterResult& result : snapshot.results) {
    if (reported.insert(result.printer_id).second) report_result(result);
    if (observed(result)) ++observed_printers;
  }
  print_scan_summary(snapshot.identities.size(), observed_printers);
  if (snapshot.discovery_failed) return 1;
  return observed_printers == 0 ? 3 : 0;
}

}  // namespace

int run(tessaline::platform::DiagnosticRequest request, bool interactive) {
  return run(std::move(request), interactive, RunOptions{});
}

int run(tessaline::platform::DiagnosticRequest request, bool interactive,
        const RunOptions& options) {
  // Destroyed in reverse: the export thread is joined first, then a pending
  // prompt's reader is cancelled and waited for, then the service, and last
  // the backend, which closes a connection still open.
  Backend backend(options.discover);
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  tessaline::platform::DiagnosticService service(backend, sink);
  const std::uint32_t session = service.start(request);
  if (session == 0) return 2;

  CredentialPrompts prompts(options.answer_fd);
  TraceExport exporter(service, sink, session, options.trace_fd);
  print_scan_started();

  std::set<std::uint32_t> reported;
  int code = 1;
  for (;;) {
    service.heartbeat(session);
    service.tick(now_ms());
    const DiagnosticSnapshot snapshot = service.snapshot();
    if (!exporter.alive()) {
      // The parent no longer reads the trace: nothing more is worth saying.
      code = 1;
      break;
    }
    if (snapshot.active) prompts.update(service, session, snapshot, backend.located(), interactive);
    for (const DiagnosticPrinterResult& result : snapshot.results) {
      if (finished(result.state) && reported.insert(result.printer_id).second) {
        report_result(result);
      }
    }
    if (!snapshot.active) {
      code = finish_session(snapshot, reported);
      break;
    }
    std::this_thread::sleep_for(loop_period);
  }

  // A reader waiting on an input the parent keeps open must not hold the
  // run; it gives up while the export thread is being joined.
  prompts.cancel();
  exporter.stop();
  if (const std::exception_ptr failure = exporter.failure()) std::rethrow_exception(failure);
  return code;
}

}  // namespace desktop
