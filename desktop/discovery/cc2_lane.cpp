/*
 * Finds Elegoo CC2 printers with a UDP request and turns their replies into rows. discover_cc2
 * picks the destination, sends the request and waits in short slices; when the socket is readable,
 * take_cc2_reply reads one datagram, has cc2_vendor_printer decode it and appends the row unless
 * it is already there. All of it runs on the caller's thread.
 */
#include "desktop/discovery/cc2_lane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/local_subnet.h"
#include "desktop/net/peer_datagram.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/net/tcp_connect.h"
#include "platform/discovery/discovery_recognisers.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"

namespace desktop {
namespace {

constexpr std::string_view request = R"({"id":0,"method":7000})";
constexpr int rounds = 2;
constexpr std::uint64_t listen_ms = 1400;
constexpr std::uint64_t wait_slice_ms = 100;
constexpr std::uint16_t mqtt_port = 1883;
constexpr std::size_t max_reply_bytes = tessaline::platform::elegoo_cc2_discovery_limit;

// Address and serial must both match, so a printer that answers both rounds stays one row, while
// two serials behind one address stay two.
bool known(const std::vector<VendorPrinter>& found, const VendorPrinter& row) {
  return std::any_of(found.begin(), found.end(), [&row](const VendorPrinter& each) {
    return each.endpoint.address == row.endpoint.address && each.identity.serial == row.identity.serial;
  });
}

}  // namespace

void take_cc2_reply(int fd, const std::string& target, std::vector<VendorPrinter>& found) {
  // One byte more than a reply may have, so that a longer one shows itself.
  std::array<char, max_reply_bytes + 1> buffer{};
  PeerDatagram reply;
  // Any error (an ICMP refusal of the request) was taken by this read, and
  // the next wait goes on.
  if (read_peer_datagram(fd, buffer, target, reply) != DatagramRead::taken) return;
  if (reply.source_port != cc2_discovery_port) return;
  std::optional<VendorPrinter> row = cc2_vendor_printer(reply.source, reply.bytes);
  if (row && !known(found, *row)) found.push_back(std::move(*row));
}

std::optional<VendorPrinter> cc2_vendor_printer(const std::string& source, std::string_view datagram) {
  // Both parsers must accept the datagram: the first gives the identity, the second the status
  // flags that set the control mode and the hint.
  std::optional<tessaline::platform::PrinterDiscoveryIdentity> identity =
      tessaline::platform::discovery_elegoo_identity(datagram, true);
  const std::optional<tessaline::platform::ElegooCc2Discovery> reply =
      tessaline::platform::parse_elegoo_cc2_discovery(datagram);
  if (!identity || !reply) return std::nullopt;
  VendorPrinter row;
  row.endpoint.address = source;
  row.endpoint.port = mqtt_port;
  row.identity = std::move(*identity);
  row.identity.control_mode = reply->lan_status ? "lan" : "cloud";
  // A printer in cloud mode never gets the hint, even with its token flag set.
  row.credentials_hint = reply->lan_status && reply->token_status;
  return row;
}

std::vector<VendorPrinter> discover_cc2(const std::string& target) {
  std::vector<VendorPrinter> found;
  std::string destination = target;
  if (destination.empty()) {
    const std::optional<LocalSubnet> lan = default_printer_lan();
    // Without a LAN the destination stays empty and the lane ends before it opens a socket.
    if (lan) destination = lan->broadcast();
    if (destination.empty()) return found;
  } else if (!local_peer(destination)) {
    return found;
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(cc2_discovery_port);
  if (inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1) return found;
  const ScopedFd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket_fd.valid()) return found;
  const int on = 1;
  // The system refuses sends to a broadcast address unless the socket has this option, so a
  // failure here ends the lane.
  if (setsockopt(socket_fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return found;

  // Two rounds of 1400 ms give the 2.8 s total; a full list ends both loops early.
  for (int round = 0; round < rounds && found.size() < max_located_printers; ++round) {
    const ssize_t sent = sendto(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(request.size())) break;
    const std::uint64_t round_end = now_ms() + listen_ms;
    while (found.size() < max_located_printers) {
      const std::uint64_t now = now_ms();
      if (now >= round_end) break;
      // Each wait ends after 100 ms or at the round's end, whichever is sooner: with 30 ms left it
      // waits 30 ms.
      if (wait_socket(socket_fd.get(), POLLIN, std::min(round_end, now + wait_slice_ms))) {
        take_cc2_reply(socket_fd.get(), target, found);
      }
    }
  }
  return found;
}

}  // namespace desktop
