#include "core/text/secure_wipe.h"

#include <openssl/crypto.h>

#include <utility>

namespace tessaline::core {

void wipe_bytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) {
  // Growing to the capacity never reallocates and makes the whole buffer
  // ours to overwrite.
  text.resize(text.capacity());
  wipe_bytes(text.data(), text.size());
  text.clear();
}

void move_secret(std::string& to, std::string& from) {
  if (&to == &from) return;
  wipe_string(to);
  if (from.size() <= to.capacity()) {
    to.assign(from);  // fits: no allocation
    wipe_string(from);
  } else {
    // Longer than any inline buffer, so it lives on the heap and the move
    // hands that block over without copying its bytes.
    to = std::move(from);
    from.clear();
  }
}

}  // namespace tessaline::core
