#pragma once
// IPv4 address arithmetic and text for the LAN checks. Addresses and masks are
// u32 in host byte order throughout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// A dotted-quad IPv4 literal (inet_pton rules); anything else gives nothing.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

// Dotted form; empty when the conversion fails.
std::string format_ipv4(std::uint32_t address);

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and the link-local 169.254.0.0/16.
bool private_ipv4(std::uint32_t address);

// Prefix length of a contiguous mask (0 to 32); nothing when the mask has holes.
std::optional<int> netmask_prefix(std::uint32_t netmask);

// A host that another machine on the subnet {address, netmask} can be: inside
// the subnet, not the address itself, neither the network nor the broadcast.
bool valid_host(std::uint32_t host, std::uint32_t address, std::uint32_t netmask);

}  // namespace desktop
