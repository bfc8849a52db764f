#pragma once
// HTTP Digest authentication (RFC 7616) as PrusaLink printers speak it: MD5
// and MD5-sess, quality of protection "auth" or none, GET only. Pure: the MD5
// digest comes in as a hook.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

struct PrusaLinkDigestChallenge {
  std::string realm;   // 1 to 256 bytes, no control byte
  std::string nonce;   // 1 to 512 bytes, no control byte
  std::string opaque;  // as received; empty when absent
  bool has_opaque = false;
  bool md5_sess = false;
  bool qop_auth = false;
  bool stale = false;
};

// MD5 of a text as 32 lower-case hexadecimal digits; empty on failure.
using PrusaLinkMd5Hook = std::function<std::string(std::string_view)>;

// One WWW-Authenticate header value; empty unless it is a single Digest
// challenge this client can answer.
std::optional<PrusaLinkDigestChallenge> parse_prusalink_digest(std::string_view header);

// The complete Authorization header value for a GET of `uri`; empty when any
// input is out of bounds or the hook fails.
std::optional<std::string> prusalink_digest_authorization(const PrusaLinkDigestChallenge& challenge,
                                                          std::string_view username,
                                                          std::string_view password,
                                                          std::string_view uri,
                                                          std::string_view cnonce,
                                                          std::uint32_t nonce_count,
                                                          const PrusaLinkMd5Hook& md5);

}  // namespace tessaline::platform
