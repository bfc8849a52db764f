/*
 * Picks the usable LAN addresses out of a getifaddrs list in two passes. The first collects the
 * names of suitable links from the AF_PACKET entries, which carry the hardware type; the second
 * keeps the IPv4 entries that sit on one of those links and have a private subnet. The two kinds
 * of entry are joined by link name alone. lan_interfaces supplies the system's list and frees it
 * afterwards.
 */
#include "desktop/net/lan_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <string_view>

#include "desktop/net/ipv4_address.h"

namespace desktop {
namespace {

// Linux lists an address with a label ("eth0:1") under that label; the link
// it sits on is the part before the colon.
std::string_view link_name(const char* name) {
  // Without a colon find gives npos, and substr then returns the whole name. The view points into
  // the caller's string.
  const std::string_view full(name);
  return full.substr(0, full.find(':'));
}

bool lan_link(const ifaddrs& entry) {
  if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != AF_PACKET || entry.ifa_name == nullptr) return false;
  const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
  if (link->sll_hatype != ARPHRD_ETHER) return false;
  const unsigned flags = entry.ifa_flags;
  return (flags & IFF_UP) != 0 && (flags & IFF_LOOPBACK) == 0 && (flags & IFF_POINTOPOINT) == 0;
}

// A printer LAN is a private subnet with room for at least one other host.
bool private_lan_subnet(std::uint32_t address, std::uint32_t netmask) {
  // A mask with holes has no prefix length and is refused; 30 bits is the narrowest subnet with
  // two ordinary host addresses.
  const std::optional<int> bits = netmask_prefix(netmask);
  if (!bits || *bits < 1 || *bits > 30) return false;
  const std::uint32_t network = address & netmask;
  const std::uint32_t first_other = address == network + 1u ? network + 2u : network + 1u;
  return private_ipv4(first_other) && valid_host(first_other, address, netmask);
}

std::uint32_t ipv4_of(const sockaddr* raw) { return ntohl(reinterpret_cast<const sockaddr_in*>(raw)->sin_addr.s_addr); }

}  // namespace

std::vector<LanInterface> lan_interfaces_from(const ifaddrs* list) {
  // These views point into the names in list, so the list must stay allocated until both passes
  // are done.
  std::vector<std::string_view> links;
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (lan_link(*e)) links.push_back(link_name(e->ifa_name));
  }
  std::vector<LanInterface> out;
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (e->ifa_name == nullptr || e->ifa_addr == nullptr || e->ifa_netmask == nullptr) continue;
    if (e->ifa_addr->sa_family != AF_INET) continue;
    const std::string_view link = link_name(e->ifa_name);
    if (std::find(links.begin(), links.end(), link) == links.end()) continue;
    const std::uint32_t address = ipv4_of(e->ifa_addr);
    const std::uint32_t netmask = ipv4_of(e->ifa_netmask);
    if (!private_lan_subnet(address, netmask)) continue;
    LanInterface lan;
    // The name is stored without its label, so "eth0:1" and "eth0" give records with the same name
    // and index but their own addresses.
    lan.name.assign(link);
    lan.index = if_nametoindex(lan.name.c_str());
    lan.address = address;
    lan.netmask = netmask;
    out.push_back(std::move(lan));
  }
  return out;
}

std::vector<LanInterface> lan_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<LanInterface> out = lan_interfaces_from(list);
  // Freed only after the selection; the records own copies of their names and outlive the list.
  freeifaddrs(list);
  return out;
}

}  // namespace desktop
