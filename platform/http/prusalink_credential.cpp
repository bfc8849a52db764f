/*
 * Accepts or refuses a credential text by its length and its bytes.
 */
#include "platform/http/prusalink_credential.h"

namespace tessaline::platform {

bool prusalink_credential_valid(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 would compare below 0x20 and be refused without this
    // cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace tessaline::platform
