#include "desktop/printers/sdcp/sdcp_connection.h"

#include <utility>

namespace desktop {

SdcpConnection::SdcpConnection(const Endpoint& endpoint, std::string network_identity)
    : endpoint_(endpoint), network_identity_(std::move(network_identity)) {}

bool SdcpConnection::start(const tessaline::core::PrinterProfile& profile, bool media) {
  return session_.start(endpoint_, profile, network_identity_, media);
}

// The session keeps its own deadlines and stamps its own snapshots.
tessaline::core::PrinterSnapshot SdcpConnection::poll(const tessaline::core::PrinterProfile&, std::uint64_t) {
  return session_.poll();
}

}  // namespace desktop
