#pragma once
// The printer LAN: the subnet of the primary LAN interface, the host addresses
// discovery probes on it, and its broadcast address.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct LocalSubnet {
  std::uint32_t address = 0;  // this machine's address on it, host byte order
  std::uint32_t netmask = 0;  // host byte order

  // Every private host of the subnet other than this machine, ascending;
  // empty for subnets wider than /24 so that a scan stays small.
  std::vector<std::string> peers() const;
  // Dotted broadcast address; empty when the netmask is 0.
  std::string broadcast() const;
};

// The LAN interface that carries the primary (lowest-metric default) route,
// else the first LAN interface; nothing when there is no LAN interface.
std::optional<LocalSubnet> default_printer_lan();

}  // namespace desktop
