#include "desktop/printers/octoprint/octoprint_connection.h"

#include "desktop/clock/engine_clock.h"

namespace desktop {

OctoPrintConnection::OctoPrintConnection(const Endpoint& endpoint)
    : HttpPrinterConnection(endpoint), client_(transport(), now_ms) {}

bool OctoPrintConnection::start(const tessaline::core::PrinterProfile& profile, bool) {
  // The client takes the copy of the key over and wipes it when it closes.
  return client_.configure(origin(), profile.api_key, profile.id, false);
}

tessaline::platform::PrusaLinkPollResult OctoPrintConnection::poll_client(
    const tessaline::core::PrinterProfile&, std::uint64_t deadline_ms,
    const tessaline::platform::PrusaLinkCancel& cancel) {
  return client_.poll(deadline_ms, cancel);
}

}  // namespace desktop
