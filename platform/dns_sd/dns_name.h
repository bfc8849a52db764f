#pragma once
// DNS names as they travel: read from a message (compression pointers
// followed under a loop guard), kept in their uncompressed wire form
// (length-prefixed labels ending in the empty root label), compared without
// regard to ASCII case, and turned into and out of the escaped dotted text
// that DNS-SD hands around ("My\.Printer._ipp._tcp.local.").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// RFC 1035 limits: a whole name in wire form, and one label.
inline constexpr std::size_t dns_name_max_bytes = 255;
inline constexpr std::size_t dns_label_max_bytes = 63;
// Compression pointers followed while reading one name. Each must point
// before the part of the name that holds it, so a loop is impossible anyway;
// the cap only bounds the work a hostile chain can cause.
inline constexpr std::size_t dns_name_max_jumps = 32;

enum class DnsNameError : std::uint8_t {
  none,
  past_end,        // a length byte, label or pointer runs past the message
  label_too_long,  // a label type other than plain (0x40, 0x80) or over 63 bytes
  name_too_long,   // more than 255 bytes in wire form
  bad_pointer,     // a pointer that does not point backwards of the name being read
  too_many_jumps,
};

struct DnsNameRead {
  DnsNameError error = DnsNameError::none;
  std::string wire;      // uncompressed wire form; empty on error
  std::size_t next = 0;  // offset just behind the name where it was stored
};

// Reads the name stored at `offset` of `message`. Every byte read lies
// inside `message`.
DnsNameRead read_dns_name(std::string_view message, std::size_t offset);

// Escaped dotted text of a wire name, with the final dot ("." for the root):
// "." and "\" inside a label are escaped with "\", bytes below 0x21 and 0x7F
// as "\DDD". Empty when `wire` is not a well-formed name.
std::string dns_name_text(std::string_view wire);

// The wire form of escaped dotted text; a final dot is optional. Nothing for
// an empty label, a bad escape, or a name over the limits.
std::optional<std::string> dns_name_wire(std::string_view text);

// Equal names: label by label, ASCII letters compared without case.
bool dns_names_equal(std::string_view a, std::string_view b);

// The first label of a well-formed wire name, and the name behind it.
std::string_view dns_first_label(std::string_view wire);
std::string_view dns_parent_name(std::string_view wire);

// Appends one label (1 to 63 bytes, any bytes) to a wire name under
// construction; false when it does not fit.
bool append_dns_label(std::string& wire, std::string_view label);

}  // namespace tessaline::platform
