/*
 * Draws a run's token from 16 random bytes and accepts a post only when both its token and its URL
 * match exactly.
 */
#include "core/text/bridge_post.h"

#include <openssl/rand.h>

#include <array>

#include "core/text/hex_text.h"

namespace tessaline::core {

std::string bridge_token() {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return {};
  return lower_hex_text(random);
}

bool bridge_post_accepted(std::string_view token_seen, std::string_view url_seen, std::string_view token,
                          std::string_view page_url) {
  // An empty token is refused first, or a post without one would match it.
  return !token.empty() && token_seen == token && url_seen == page_url;
}

}  // namespace tessaline::core
