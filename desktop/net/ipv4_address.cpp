#include "desktop/net/ipv4_address.h"

#include <arpa/inet.h>

#include <array>

namespace desktop {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  // inet_pton reads a C string: refuse what would be cut short at a NUL or
  // cannot be a dotted quad at all before copying it into a bounded buffer.
  constexpr std::size_t longest_text = 15;  // "255.255.255.255"
  if (text.empty() || text.size() > longest_text || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::array<char, longest_text + 1> buffer{};
  text.copy(buffer.data(), text.size());
  in_addr parsed{};
  if (inet_pton(AF_INET, buffer.data(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

std::string format_ipv4(std::uint32_t address) {
  in_addr raw{};
  raw.s_addr = htonl(address);
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, &raw, text.data(), static_cast<socklen_t>(text.size())) == nullptr) return {};
  return text.data();
}

bool private_ipv4(std::uint32_t address) {
  return (address & 0xFF000000u) == 0x0A000000u ||  // 10.0.0.0/8
         (address & 0xFFF00000u) == 0xAC100000u ||  // 172.16.0.0/12
         (address & 0xFFFF0000u) == 0xC0A80000u ||  // 192.168.0.0/16
         (address & 0xFFFF0000u) == 0xA9FE0000u;    // 169.254.0.0/16
}

std::optional<int> netmask_prefix(std::uint32_t netmask) {
  // Contiguous exactly when the complement is a run of low ones (2^k - 1).
  const std::uint32_t inverted = ~netmask;
  if ((inverted & (inverted + 1u)) != 0) return std::nullopt;
  int bits = 0;
  for (std::uint32_t m = netmask; m != 0; m <<= 1) ++bits;
  return bits;
}

bool valid_host(std::uint32_t host, std::uint32_t address, std::uint32_t netmask) {
  if (netmask == 0) return false;
  if ((host & netmask) != (address & netmask)) return false;
  if (host == address) return false;
  const std::uint32_t host_part = host & ~netmask;
  return host_part != 0 && host_part != ~netmask;
}

}  // namespace desktop
