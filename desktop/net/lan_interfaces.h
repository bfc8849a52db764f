#pragma once
// The computer's LAN interfaces: Ethernet-type links (Wi-Fi and virtual
// Ethernet report that type too) that are up, neither loopback nor
// point-to-point, each with a private IPv4 subnet of 1 to 30 mask bits.
#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

namespace desktop {

struct LanInterface {
  std::string name;
  std::uint32_t index = 0;    // if_nametoindex
  std::uint32_t address = 0;  // host byte order
  std::uint32_t netmask = 0;  // host byte order
};

// Reads the interface list afresh; empty on any failure.
std::vector<LanInterface> lan_interfaces();

// The selection itself, over a list as getifaddrs returns it, in its order;
// one record per kept IPv4 address.
std::vector<LanInterface> lan_interfaces_from(const ifaddrs* list);

}  // namespace desktop
