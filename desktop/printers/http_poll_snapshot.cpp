/*
 * Builds the snapshot in two independent steps: the error decides whether a trace entry is
 * written, the sample alone decides what is returned.
 */
#include "desktop/printers/http_poll_snapshot.h"

#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {

tessaline::core::PrinterSnapshot http_poll_snapshot(tessaline::platform::PrusaLinkError error,
                                                    const tessaline::core::PrinterSnapshot* sample,
                                                    std::uint32_t printer_id, std::uint64_t now_ms) {
  if (error == tessaline::platform::PrusaLinkError::AuthRejected) {
    tessaline::platform::DiagnosticTransportTrace trace;
    trace.authorization("http");
  }
  tessaline::core::PrinterSnapshot kept;
  if (sample != nullptr) {
    // Copies the sample, so the result does not depend on how long the caller keeps it.
    kept = *sample;
  } else {
    kept.printer_id = printer_id;
    kept.connection = tessaline::core::ConnectionState::offline;
  }
  kept.updated_at_ms = now_ms;
  return kept;
}

}  // namespace desktop
