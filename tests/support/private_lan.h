#pragma once
// A LAN that exists only for one test: a thread enters a network namespace of
// its own, where a virtual Ethernet link 10.213.0.1/24 makes 10.213.0.2 a
// local peer. Nobody answers there; what is sent is only counted, so a test
// can tell "nothing was sent" without any real network. Needs root.
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "desktop/net/endpoint.h"

namespace private_lan {

inline constexpr const char* link_name = "tlan0";

// The peer on the private LAN, port 80 (origin "http://10.213.0.2").
inline desktop::Endpoint peer() {
  desktop::Endpoint endpoint;
  endpoint.address = "10.213.0.2";
  endpoint.port = 80;
  return endpoint;
}

// Packets the LAN link has sent; call from inside the namespace.
inline std::uint64_t packets_sent() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  std::uint64_t sent = 0;
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_PACKET || e->ifa_data == nullptr) continue;
    if (std::strcmp(e->ifa_name, link_name) == 0) sent = static_cast<const rtnl_link_stats*>(e->ifa_data)->tx_packets;
  }
  freeifaddrs(list);
  return sent;
}

// Runs body on a thread inside the private LAN; false (body not run) when the
// namespace could not be made, e.g. without root. The namespace and its link
// vanish when the thread ends.
inline bool run(const std::function<void()>& body) {
  bool ran = false;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    // Children started from this thread share its namespace. IPv6 stays off so
    // that no router solicitation or MLD report lands in the sent counter.
    const int made = std::system(
        "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 && ip link add tlan0 type veth peer name tlan0p && ip addr add 10.213.0.1/24 dev tlan0 "
        "&& ip link set tlan0p up && ip link set tlan0 up");
    if (made != 0) return;
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace private_lan
