/*
 * Takes host text apart at its dots and judges each piece; the functions share no state and can be
 * called in any order. parse_dotted_quad yields the four bytes that private_ipv4_block reads,
 * leftmost part first. host_labels_valid leaves each piece to label_valid, which accepts labels
 * made only of digits; numeric_host_label is the check that recognises those.
 */
#include "core/text/host_text.h"

#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"

namespace tessaline::core {
namespace {

bool label_valid(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!ascii_letter_or_digit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view host) {
  std::array<std::uint8_t, 4> address{};
  std::size_t part = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view digits =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Testing part before the write below keeps a fifth part from landing outside address. At most
    // three digits hold value to 999, so it cannot overflow.
    if (part == 4 || digits.empty() || digits.size() > 3) return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (!ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address[part++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2.3" leaves the loop with part at 3 and is refused here.
  if (part != 4) return std::nullopt;
  return address;
}

bool private_ipv4_block(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 169 && a[1] == 254);
}

bool numeric_host_label(std::string_view label) {
  if (label.empty()) return false;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (const char c : label.substr(2)) {
      if (!hex_digit(c)) return false;
    }
    return true;  // "0x" alone too: some resolvers read it as 0
  }
  for (const char c : label) {
    if (!ascii_digit(c)) return false;
  }
  return true;
}

bool host_labels_valid(std::string_view host) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    // After a trailing dot start equals host.size(), so substr gives an empty label, which
    // label_valid refuses.
    if (dot == std::string_view::npos) return label_valid(host.substr(start));
    if (!label_valid(host.substr(start, dot - start))) return false;
    start = dot + 1;
  }
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;  // stops before any overflow
  }
  // Refuses "0" and "000", while "0080" has become 80 and passes.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace tessaline::core
