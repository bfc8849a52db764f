// The HTTP Digest challenge parser and the Authorization header built from
// what it accepted. Input parts: the WWW-Authenticate value, then the user
// name, password, URI and client nonce the answer is built with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/crypto/digest_md5.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"
#include "platform/printers/prusalink/prusalink_digest.h"

namespace {

using tessaline::platform::PrusaLinkDigestChallenge;

void check_challenge(const PrusaLinkDigestChallenge& challenge) {
  FUZZ_CHECK(!challenge.realm.empty() && challenge.realm.size() <= 256);
  FUZZ_CHECK(!challenge.nonce.empty() && challenge.nonce.size() <= 512);
  FUZZ_CHECK(fuzz::no_control_bytes(challenge.realm) && fuzz::no_control_bytes(challenge.nonce));
  FUZZ_CHECK(challenge.has_opaque || challenge.opaque.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 5);
  const auto challenge = tessaline::platform::parse_prusalink_digest(parts[0]);
  if (!challenge) return 0;
  check_challenge(*challenge);

  const auto header = tessaline::platform::prusalink_digest_authorization(
      *challenge, parts[1], parts[2], parts[3], parts[4], 1, desktop::digest_md5);
  if (!header) return 0;
  // The answer goes onto the wire as one header line.
  FUZZ_CHECK(fuzz::no_control_bytes(*header));
  FUZZ_CHECK(header->size() <= 2048);

  // Quoting and unquoting agree: the answer's own parameters read back as a
  // challenge with the same realm, nonce and opaque value.
  const auto echoed = tessaline::platform::parse_prusalink_digest(*header);
  FUZZ_CHECK(echoed.has_value());
  FUZZ_CHECK(echoed->realm == challenge->realm);
  FUZZ_CHECK(echoed->nonce == challenge->nonce);
  FUZZ_CHECK(echoed->has_opaque == challenge->has_opaque && echoed->opaque == challenge->opaque);
  FUZZ_CHECK(echoed->md5_sess == challenge->md5_sess && echoed->qop_auth == challenge->qop_auth);
  return 0;
}
