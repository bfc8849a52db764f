#include "core/secure_wipe.h"

#include <openssl/crypto.h>

namespace tessaline::core {

void wipe_string(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace tessaline::core
