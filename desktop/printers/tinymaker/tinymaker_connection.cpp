/*
 * Adapts the TinyMaker client to the shared HTTP connection, which supplies its transport and
 * origin; polls pass straight through.
 */
#include "desktop/printers/tinymaker/tinymaker_connection.h"

#include "desktop/clock/engine_clock.h"

namespace desktop {

// The base class is constructed before client_, so transport() can be called here.
TinyMakerConnection::TinyMakerConnection(const Endpoint& endpoint)
    : HttpPrinterConnection(endpoint), client_(transport(), now_ms) {}

bool TinyMakerConnection::start(const tessaline::core::PrinterProfile& profile, bool) {
  return client_.configure(origin(), profile.id, false);
}

tessaline::platform::PrusaLinkPollResult TinyMakerConnection::poll_client(
    const tessaline::core::PrinterProfile&, std::uint64_t deadline_ms,
    const tessaline::platform::PrusaLinkCancel& cancel) {
  return client_.poll(deadline_ms, cancel);
}

}  // namespace desktop
