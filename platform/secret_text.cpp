#include "platform/secret_text.h"

#include <openssl/crypto.h>

#include <utility>

namespace tessaline::platform {

void wipe_text(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void move_secret(std::string& to, std::string& from) noexcept {
  if (&to == &from) return;
  wipe_text(to);
  if (from.size() <= to.capacity()) {
    to.assign(from);  // fits: no allocation
    wipe_text(from);
  } else {
    // Longer than any inline buffer, so it lives on the heap and the move
    // hands that block over without copying its bytes.
    to = std::move(from);
    from.clear();
  }
}

}  // namespace tessaline::platform
