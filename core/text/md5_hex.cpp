/*
 * Hashes the text with OpenSSL's EVP_Digest and writes the result as hex; only a successful call
 * giving exactly 16 bytes fills it, and the digest buffer is wiped either way.
 */
#include "core/text/md5_hex.h"

#include <openssl/evp.h>

#include <array>
#include <span>

#include "core/text/hex_text.h"
#include "core/text/secure_wipe.h"

namespace tessaline::core {

std::string md5_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  std::string hex;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) == 1 && size == 16) {
    hex = lower_hex_text(std::span<const unsigned char>(digest.data(), size));
  }
  wipe_bytes(digest.data(), digest.size());
  return hex;
}

}  // namespace tessaline::core
