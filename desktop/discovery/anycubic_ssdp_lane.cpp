/*
 * Finds Anycubic printers by sending SSDP searches from the default printer LAN, then asking each
 * address that answered for its "/info". Given a target, it probes that address directly first and
 * sends the searches to it instead of the multicast group. A failed setup step returns early with
 * whatever has been gathered.
 */
#include "desktop/discovery/anycubic_ssdp_lane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/anycubic_info.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/local_subnet.h"
#include "desktop/net/peer_datagram.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/net/tcp_connect.h"

namespace desktop {
namespace {

using tessaline::platform::AnycubicDiscoveryCandidate;
using tessaline::platform::anycubic_ssdp_reply_limit;

constexpr std::uint64_t listen_ms = 2500;
constexpr std::uint64_t wait_slice_ms = 80;
constexpr std::uint64_t identification_ms = 12000;

Endpoint info_endpoint(const std::string& address) {
  Endpoint endpoint;
  endpoint.address = address;
  endpoint.port = anycubic_info_port;
  return endpoint;
}

}  // namespace

// Reads one datagram and adds it to the summary only if read_peer_datagram reports it as taken.
// The target is passed along for that decision.
void take_anycubic_reply(int fd, const std::string& target, AnycubicSearch& search) {
  // One byte more than a reply may have, so that a longer one shows itself.
  std::array<char, anycubic_ssdp_reply_limit + 1> buffer{};
  PeerDatagram reply;
  if (read_peer_datagram(fd, buffer, target, reply) == DatagramRead::taken) {
    search.summary.observe(reply.bytes, reply.source);
  }
}

AnycubicSearch discover_anycubic_ssdp(const std::string& target) {
  AnycubicSearch search;
  if (!target.empty()) {
    if (!local_peer(target)) return search;
    // Created before the probe, so the caller finds a record of the attempt even when no identity
    // results.
    search.direct_candidate.emplace();
    search.direct_identity = anycubic_info(info_endpoint(target), &*search.direct_candidate);
  }

  const std::optional<LocalSubnet> lan = default_printer_lan();
  if (!lan) return search;
  const ScopedFd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket_fd.valid()) return search;
  // The port stays 0, so the system picks a free one. Binding to the LAN address fixes the source
  // of the searches.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(lan->address);
  in_addr interface{};
  interface.s_addr = htonl(lan->address);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ssdp_port);
  if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      setsockopt(socket_fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0 ||
      inet_pton(AF_INET, target.empty() ? ssdp_group : target.c_str(), &to.sin_addr) != 1) {
    return search;
  }

  for (const std::string_view text : tessaline::platform::anycubic_ssdp_searches) {
    const ssize_t sent = sendto(socket_fd.get(), text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A failed or partial send stops further searches, yet candidates from earlier ones are still
    // identified below.
    if (sent != static_cast<ssize_t>(text.size())) break;
    ++search.summary.searches_sent;
    const std::uint64_t window_end = now_ms() + listen_ms;
    for (std::uint64_t now = now_ms(); now < window_end; now = now_ms()) {
      // Waits at most 80 ms at a time and never past the window's end, reading one datagram per
      // wake-up.
      if (wait_socket(socket_fd.get(), POLLIN, std::min(window_end, now + wait_slice_ms))) {
        take_anycubic_reply(socket_fd.get(), target, search);
      }
    }
  }

  const std::uint64_t limit = now_ms() + identification_ms;
  for (AnycubicDiscoveryCandidate& candidate : search.summary.candidates) {
    // Checked only between probes: one begun at 11.9 s still runs, so at 1.8 s per probe the stage
    // can last about 13.7 s.
    if (now_ms() >= limit) break;
    std::optional<tessaline::platform::PrinterDiscoveryIdentity> identity =
        anycubic_info(info_endpoint(candidate.address), &candidate);
    // A candidate without an identity stays in the summary but adds no printer row.
    if (!identity) continue;
    VendorPrinter row;
    row.endpoint = info_endpoint(candidate.address);
    row.identity = std::move(*identity);
    row.credentials_hint = true;
    search.printers.push_back(std::move(row));
  }
  return search;
}

}  // namespace desktop
