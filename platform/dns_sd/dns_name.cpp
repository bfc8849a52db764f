/*
 * Turns DNS names between three shapes: the possibly compressed bytes inside a message, the flat
 * wire form of length-prefixed labels with a closing zero byte, and escaped dotted text.
 * read_dns_name flattens a stored name by following its pointers. dns_name_text, dns_first_label
 * and dns_parent_name run well_formed first, so their own reads need no further bounds checks. In
 * the other direction dns_name_wire unescapes text, builds the labels through append_dns_label and
 * adds the root byte last.
 */
#include "platform/dns_sd/dns_name.h"

#include "core/text/ascii_text.h"


namespace tessaline::platform {
namespace {

constexpr std::uint8_t pointer_bits = 0xC0;

// The cast keeps bytes from 0x80 up positive where char is signed; widened directly to size_t they
// would become huge lengths.
std::uint8_t byte_at(std::string_view bytes, std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); }

// A wire name that holds its labels exactly and ends with the root label.
bool well_formed(std::string_view wire) {
  if (wire.empty() || wire.size() > dns_name_max_bytes) return false;
  std::size_t at = 0;
  while (at < wire.size()) {
    const std::size_t length = byte_at(wire, at);
    if (length == 0) return at + 1 == wire.size();
    // A label takes 1 + length bytes, so with 4 bytes left a length of 3 still fits and 4 does
    // not.
    if (length > dns_label_max_bytes || length >= wire.size() - at) return false;
    at += 1 + length;
  }
  // Reached when the last label ends exactly at the end of the bytes, with no root label behind
  // it.
  return false;
}

}  // namespace

DnsNameRead read_dns_name(std::string_view message, std::size_t offset) {
  DnsNameRead read;
  std::string wire;
  std::size_t at = offset;
  // Where the part of the name being read begins: a pointer must aim
  // before it, so every jump goes strictly backwards.
  std::size_t part_start = offset;
  std::size_t jumps = 0;
  bool jumped = false;
  const auto fail = [&read](DnsNameError error) {
    read.error = error;
    read.wire.clear();
    return read;
  };
  for (;;) {
    if (at >= message.size()) return fail(DnsNameError::past_end);
    const std::uint8_t length = byte_at(message, at);
    if ((length & pointer_bits) == pointer_bits) {
      if (message.size() - at < 2) return fail(DnsNameError::past_end);
      // The low six bits of the first byte and the whole second byte form the offset: C1 05 gives
      // 1 * 256 + 5 = 261.
      const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | byte_at(message, at + 1);
      // Only the first pointer settles next: the name as stored ends right behind it, wherever the
      // jumps lead.
      if (!jumped) read.next = at + 2;
      if (target >= part_start) return fail(DnsNameError::bad_pointer);
      if (++jumps > dns_name_max_jumps) return fail(DnsNameError::too_many_jumps);
      jumped = true;
      part_start = target;
      at = target;
      continue;
    }
    if ((length & pointer_bits) != 0 || length > dns_label_max_bytes) return fail(DnsNameError::label_too_long);
    // The root byte passes through this check too, with length 0, so 254 bytes of labels still fit
    // and 255 do not.
    if (wire.size() + 1 + length > dns_name_max_bytes) return fail(DnsNameError::name_too_long);
    // at is below message.size() here, so the subtraction cannot wrap.
    if (message.size() - at - 1 < length) return fail(DnsNameError::past_end);
    wire.append(message.substr(at, 1 + static_cast<std::size_t>(length)));
    at += 1 + static_cast<std::size_t>(length);
    if (length == 0) {
      if (!jumped) read.next = at;
      read.wire = std::move(wire);
      return read;
    }
  }
}

std::string dns_name_text(std::string_view wire) {
  if (!well_formed(wire)) return {};
  if (wire.size() == 1) return ".";
  std::string text;
  std::size_t at = 0;
  while (byte_at(wire, at) != 0) {
    const std::size_t length = byte_at(wire, at);
    for (const char c : wire.substr(at + 1, length)) {
      const auto value = static_cast<unsigned char>(c);
      if (c == '.' || c == '\\') {
        text.push_back('\\');
        text.push_back(c);
      } else if (value < 0x21 || value == 0x7F) {
        text.push_back('\\');
        // Three digits are written even for small values, so a digit that follows in the label is
        // not drawn into the escape: byte 7 becomes \007 and a space \032.
        text.push_back(static_cast<char>('0' + value / 100));
        text.push_back(static_cast<char>('0' + value / 10 % 10));
        text.push_back(static_cast<char>('0' + value % 10));
      } else {
        text.push_back(c);
      }
    }
    text.push_back('.');
    at += 1 + length;
  }
  return text;
}

std::optional<std::string> dns_name_wire(std::string_view text) {
  std::string wire;
  // The root is answered before the loop, where a lone dot would close an empty label and be
  // refused.
  if (text == ".") return std::string(1, '\0');
  std::string label;
  const auto close_label = [&]() {
    if (!append_dns_label(wire, label)) return false;
    label.clear();
    return true;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.') {
      if (!close_label()) return std::nullopt;
      continue;
    }
    if (c != '\\') {
      label.push_back(c);
      continue;
    }
    if (at + 1 >= text.size()) return std::nullopt;
    const char next = text[at + 1];
    if (next >= '0' && next <= '9') {
      // The backslash and three digits must all be there, so a short escape such as \32 at the end
      // of the text is refused.
      if (text.size() - at < 4) return std::nullopt;
      unsigned value = 0;
      for (std::size_t digit = 1; digit <= 3; ++digit) {
        const char d = text[at + digit];
        if (d < '0' || d > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(d - '0');
      }
      if (value > 255) return std::nullopt;
      label.push_back(static_cast<char>(value));
      // Moves to the last digit; the loop's own increment then steps past it.
      at += 3;
    } else {
      label.push_back(next);
      at += 1;
    }
  }
  // The text may leave out the final dot.
  if (!label.empty() && !close_label()) return std::nullopt;
  // Empty text arrives here without a label and is refused.
  if (wire.empty() || wire.size() + 1 > dns_name_max_bytes) return std::nullopt;
  wire.push_back('\0');
  return wire;
}

bool dns_names_equal(std::string_view a, std::string_view b) {
  // Length bytes (at most 63) are no letters, so the whole wire form compares.
  return core::ascii_equal_ignoring_case(a, b);
}

// The view points into wire. The root gives an empty view, just as a malformed name does.
std::string_view dns_first_label(std::string_view wire) {
  if (!well_formed(wire)) return {};
  return wire.substr(1, byte_at(wire, 0));
}

// Cuts off the first label with its length byte, so the parent of a one-label name is the root's
// single zero byte, while the root itself gives an empty view. The result points into wire.
std::string_view dns_parent_name(std::string_view wire) {
  if (!well_formed(wire) || wire.size() == 1) return {};
  return wire.substr(1 + static_cast<std::size_t>(byte_at(wire, 0)));
}

// After three labels of 63 bytes wire holds 192 bytes, so a fourth may have at most 61: 192 + 1 +
// 61 + 1 = 255. A refused label leaves wire unchanged.
bool append_dns_label(std::string& wire, std::string_view label) {
  if (label.empty() || label.size() > dns_label_max_bytes) return false;
  // Room must stay for the root label that ends the name.
  if (wire.size() + 1 + label.size() + 1 > dns_name_max_bytes) return false;
  wire.push_back(static_cast<char>(label.size()));
  wire.append(label);
  return true;
}

}  // namespace tessaline::platform
