/*
 * Draws 16 random bytes from OpenSSL for the token, and accepts a post only when both its token
 * and its address match exactly.
 */
#include "receiver/relay/page_sender.h"

#include <openssl/rand.h>

#include <array>

#include "core/text/hex_text.h"

namespace receiver {

std::string page_token() {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
  return tessaline::core::lower_hex_text(random);
}

bool page_sender_accepted(std::string_view token_seen, std::string_view url_seen, std::string_view token,
                          std::string_view page_uri) {
  // An empty token, left by a failed draw, matches no post.
  return !token.empty() && token_seen == token && url_seen == page_uri;
}

}  // namespace receiver
