#include "desktop/printers/elegoo_cc2/cc2_connection.h"

namespace desktop {

Cc2Connection::Cc2Connection(const Endpoint& endpoint) : endpoint_(endpoint) {}

// CC2 printers have no media to sample.
bool Cc2Connection::start(const tessaline::core::PrinterProfile& profile, bool) {
  return session_.start(endpoint_, profile);
}

tessaline::core::PrinterSnapshot Cc2Connection::poll(const tessaline::core::PrinterProfile&, std::uint64_t) {
  return session_.poll();
}

}  // namespace desktop
