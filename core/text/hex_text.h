#pragma once
// Hexadecimal text of bytes: digests, nonces, key pins and tokens are written
// as two lower-case digits a byte, high nibble first.
#include <span>
#include <string>

namespace tessaline::core {

std::string lower_hex_text(std::span<const unsigned char> bytes);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
int hex_digit_value(char c);
bool hex_digit(char c);

}  // namespace tessaline::core
