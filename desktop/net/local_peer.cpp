/*
 * Decides whether an address is a directly attached LAN host through a series of checks, each of
 * which can only refuse. Text and subnet checks against the current interfaces come first, then
 * the route to the host, then the source address the kernel picks for it. Nothing is cached, so
 * every call sees the interfaces and routes of that moment, and a lookup that fails counts as a
 * refusal.
 */
#include "desktop/net/local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "desktop/net/ipv4_address.h"
#include "desktop/net/lan_interfaces.h"
#include "desktop/net/route_lookup.h"
#include "desktop/net/scoped_fd.h"

namespace desktop {
namespace {

// The discard port: a UDP connect only picks a route and a source address,
// so the port never sees a packet.
constexpr std::uint16_t probe_port = 9;

// The source address the kernel would choose towards `host`.
std::optional<std::uint32_t> source_address_towards(std::uint32_t host) {
  const ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(probe_port);
  peer.sin_addr.s_addr = htonl(host);
  // Connecting fixes the local end of the socket, which getsockname reads below; before it the
  // socket has no source address to report.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ntohl(local.sin_addr.s_addr);
}

}  // namespace

bool local_peer(std::string_view address) {
  const std::optional<std::uint32_t> host = parse_ipv4(address);
  if (!host) return false;
  const std::vector<LanInterface> lans = lan_interfaces();
  if (lans.empty()) return false;
  const auto own = [&](const LanInterface& lan) { return lan.address == *host; };
  // Compared with every LAN first, because valid_host rules out only the address of the one
  // interface it is given.
  if (std::any_of(lans.begin(), lans.end(), own)) return false;
  if (!private_ipv4(*host)) return false;
  const auto on_subnet = [&](const LanInterface& lan) { return valid_host(*host, lan.address, lan.netmask); };
  if (std::none_of(lans.begin(), lans.end(), on_subnet)) return false;

  const std::optional<HostRoute> route = route_to_host(*host);
  // A matching subnet isn't enough: the routing table may still send this host through a gateway
  // or treat it as local.
  if (!route || !route->reachable || !route->direct || route->local_address) return false;

  const std::optional<std::uint32_t> source = source_address_towards(*host);
  if (!source) return false;
  return std::any_of(lans.begin(), lans.end(), [&](const LanInterface& lan) {
    return lan.address == *source && valid_host(*host, lan.address, lan.netmask);
  });
}

}  // namespace desktop
