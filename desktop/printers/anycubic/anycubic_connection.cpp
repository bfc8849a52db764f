/*
 * Forwards the printer interface to one AnycubicSession, adding the stored endpoint at start;
 * poll() ignores both arguments and returns the session's own snapshot.
 */
#include "desktop/printers/anycubic/anycubic_connection.h"

namespace desktop {

AnycubicConnection::AnycubicConnection(const Endpoint& endpoint) : endpoint_(endpoint) {}

bool AnycubicConnection::start(const tessaline::core::PrinterProfile& profile, bool media) {
  return session_.start(endpoint_, profile, media);
}

tessaline::core::PrinterSnapshot AnycubicConnection::poll(const tessaline::core::PrinterProfile&, std::uint64_t) {
  return session_.poll();
}

}  // namespace desktop
