#include "desktop/printers/bambu/bambu_connection.h"

namespace desktop {

BambuConnection::BambuConnection(const Endpoint& endpoint) : endpoint_(endpoint) {}

// The session speaks to the printer's own ports (8883, and 6000 for the
// camera) whatever port discovery found it on.
bool BambuConnection::start(const tessaline::core::PrinterProfile& profile, bool media) {
  return session_.start(endpoint_.address, profile, media);
}

tessaline::core::PrinterSnapshot BambuConnection::poll(const tessaline::core::PrinterProfile&, std::uint64_t) {
  return session_.poll();
}

}  // namespace desktop
