/*
 * Chooses the subnet to search for printers and works out its addresses. default_printer_lan takes
 * a fresh interface list and prefers the one with the primary route; the LocalSubnet it returns is
 * a plain copy from which peers and broadcast compute their results.
 */
#include "desktop/net/local_subnet.h"

#include "desktop/net/ipv4_address.h"
#include "desktop/net/lan_interfaces.h"
#include "desktop/net/route_lookup.h"

namespace desktop {

std::vector<std::string> LocalSubnet::peers() const {
  std::vector<std::string> out;
  const std::optional<int> bits = netmask_prefix(netmask);
  // /31 and /32 hold no other host; stopping here also keeps the loop below
  // from wrapping past 255.255.255.255.
  if (!bits || *bits < 24 || *bits > 30) return out;
  const std::uint32_t network = address & netmask;
  const std::uint32_t broadcast_address = network | ~netmask;
  for (std::uint32_t host = network + 1u; host < broadcast_address; ++host) {
    if (valid_host(host, address, netmask) && private_ipv4(host)) out.push_back(format_ipv4(host));
  }
  return out;
}

std::string LocalSubnet::broadcast() const {
  if (netmask == 0) return {};
  return format_ipv4(address | ~netmask);
}

std::optional<LocalSubnet> default_printer_lan() {
  const std::vector<LanInterface> lans = lan_interfaces();
  if (lans.empty()) return std::nullopt;
  const std::string primary = primary_interface_name();
  // The first interface stands unless the loop finds the primary, which may be unknown or not a
  // LAN interface.
  const LanInterface* chosen = &lans.front();
  for (const LanInterface& lan : lans) {
    if (!primary.empty() && lan.name == primary) {
      chosen = &lan;
      break;
    }
  }
  return LocalSubnet{chosen->address, chosen->netmask};
}

}  // namespace desktop
