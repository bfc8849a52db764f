#include "desktop/crypto/digest_md5.h"

#include "core/text/secure_wipe.h"

#include <openssl/evp.h>

namespace desktop {

std::string digest_md5(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), md, &size, EVP_md5(), nullptr) != 1 || size != 16) {
    return {};
  }
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    hex[2 * i] = hex_digits[md[i] >> 4];
    hex[2 * i + 1] = hex_digits[md[i] & 0x0F];
  }
  // Digest HA1 values stand in for the password; leave no copy behind.
  tessaline::core::wipe_bytes(md, sizeof md);
  return hex;
}

}  // namespace desktop
