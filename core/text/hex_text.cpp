/*
 * Turns bytes into lowercase hexadecimal text and reads single hexadecimal digits of either case
 * back into numbers.
 */
#include "core/text/hex_text.h"

namespace tessaline::core {

std::string lower_hex_text(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    // The high half goes first, so 0x3A becomes "3a".
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative because 0 is a valid digit value; hex_digit relies on this.
  return -1;
}

bool hex_digit(char c) { return hex_digit_value(c) >= 0; }

}  // namespace tessaline::core
