/*
 * Fills 16 bytes from arc4random_buf, which needs no seeding and reports no failure, then
 * hex-encodes them.
 */
#include "desktop/crypto/random_cnonce.h"

#include <array>
#include <cstdlib>

#include "core/text/hex_text.h"

namespace desktop {

std::string random_cnonce() {
  std::array<unsigned char, 16> bytes{};
  arc4random_buf(bytes.data(), bytes.size());
  return tessaline::core::lower_hex_text(bytes);
}

}  // namespace desktop
