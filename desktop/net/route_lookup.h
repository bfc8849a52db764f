#pragma once
// What the kernel's routing answers about IPv4 destinations, asked over
// rtnetlink (no packet leaves the machine for either question).
#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

// The route the kernel would use for one host, as `ip route get` shows it.
struct HostRoute {
  bool reachable = false;      // a unicast or local route with an output interface
  bool direct = false;         // no gateway on the way
  bool local_address = false;  // the host is one of this machine's own addresses
  std::uint32_t interface_index = 0;
};

// Route lookup for host/32 (host byte order); nothing when the kernel has no
// answer (no route at all, or the query failed).
std::optional<HostRoute> route_to_host(std::uint32_t host);

// The interface of the main table's default route with the lowest metric (the
// first listed among equals); empty when there is none.
std::string primary_interface_name();

}  // namespace desktop
