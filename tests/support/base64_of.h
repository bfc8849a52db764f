#pragma once
// Standard Base64 of bytes, straight from OpenSSL, for tests that build or
// check what a peer or a record carries as Base64.
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

inline std::string base64_of(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

}  // namespace test_support
