#pragma once
// Text checks for printer host names and IPv4 addresses. They resolve nothing:
// they only make sure that a text we call local cannot be read by a resolver
// as some other address.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline::core {

// Four dotted decimal parts, each 0..255 written without a leading zero.
// A leading zero is refused because resolvers read such a part as octal
// (010 is 8), and fewer parts or hex forms are never produced here.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view host);

// 10/8, 172.16/12, 192.168/16 and the link-local 169.254/16.
bool private_ipv4_block(const std::array<std::uint8_t, 4>& address);

// A single label that inet_aton and URL parsers take as a whole IPv4 address:
// only decimal digits ("134744072"), or "0x"/"0X" followed only by hex digits.
bool numeric_host_label(std::string_view label);

// Every dot-separated label is 1 to 63 ASCII letters, digits and "-" and does
// not begin or end with "-"; an empty label (leading, doubled or trailing dot)
// fails.
bool host_labels_valid(std::string_view host);

// A port written in decimal digits only (leading zeros allowed), 1 to 65535.
std::optional<std::uint16_t> port_number(std::string_view digits);

}  // namespace tessaline::core
