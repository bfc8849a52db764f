#include "core/secure_wipe.h"

#include <openssl/crypto.h>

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

}  // namespace tessaline::core
