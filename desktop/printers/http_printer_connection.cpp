/*
 * Runs one poll for every HTTP family: the derived class's client does the requests, and
 * http_poll_snapshot turns its result into the snapshot.
 */
#include "desktop/printers/http_printer_connection.h"

#include "desktop/clock/engine_clock.h"
#include "desktop/printers/http_poll_snapshot.h"

namespace desktop {

HttpPrinterConnection::HttpPrinterConnection(const Endpoint& endpoint)
    : origin_(endpoint.origin()), transport_(endpoint) {}

tessaline::core::PrinterSnapshot HttpPrinterConnection::poll(const tessaline::core::PrinterProfile& profile,
                                                             std::uint64_t now) {
  // The backend's polls are never cancelled: the service stops the
  // connection between them.
  const tessaline::platform::PrusaLinkCancel never_cancel = [] { return false; };
  // The deadline is absolute: a poll begun at 10000 must be done by 14500.
  const tessaline::platform::PrusaLinkPollResult result =
      poll_client(profile, now + http_poll_deadline_ms, never_cancel);
  // Points into `result`, which outlives the call below.
  const tessaline::core::PrinterSnapshot* sample = result.sample ? &*result.sample : nullptr;
  return http_poll_snapshot(result.error, sample, profile.id, now_ms());
}

}  // namespace desktop
