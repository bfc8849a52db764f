#include "desktop/crypto/random_cnonce.h"

#include <cstdlib>

namespace desktop {

std::string random_cnonce() {
  unsigned char bytes[16];
  arc4random_buf(bytes, sizeof bytes);
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    hex[2 * i] = hex_digits[bytes[i] >> 4];
    hex[2 * i + 1] = hex_digits[bytes[i] & 0x0F];
  }
  return hex;
}

}  // namespace desktop
