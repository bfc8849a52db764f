#include "core/secure_wipe.h"

#include <openssl/crypto.h>

#include <utility>

namespace tessaline::core {

void wipe_string(std::string& text) {
  // Growing to the capacity never reallocates and makes the whole buffer
  // ours to overwrite.
  text.resize(text.capacity());
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe_credentials(PrinterProfile& profile) {
  wipe_string(profile.api_key);
  wipe_string(profile.access_code);
  wipe_string(profile.http_username);
  wipe_string(profile.http_password);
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
