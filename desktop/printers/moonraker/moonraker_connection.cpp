/*
 * Hands each poll to the session, which keeps its state from one poll to the next, over the
 * transport owned by the base class.
 */
#include "desktop/printers/moonraker/moonraker_connection.h"

namespace desktop {

MoonrakerConnection::MoonrakerConnection(const Endpoint& endpoint) : HttpPrinterConnection(endpoint) {}

bool MoonrakerConnection::start(const tessaline::core::PrinterProfile&, bool) { return true; }

tessaline::platform::PrusaLinkPollResult MoonrakerConnection::poll_client(
    const tessaline::core::PrinterProfile& profile, std::uint64_t deadline_ms,
    const tessaline::platform::PrusaLinkCancel&) {
  // The session takes no cancel callback, so none is passed on.
  return session_.poll(transport(), profile, deadline_ms);
}

}  // namespace desktop
