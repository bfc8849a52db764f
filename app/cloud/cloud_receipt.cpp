/*
 * Checks an upload reply against the archive that was sent and yields the receipt id only when
 * both agree. The cheap checks of fields, size and id come first; the hash over the whole archive
 * is computed last.
 */
#include "app/cloud/cloud_account.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/message/message.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"

namespace app {
namespace {

constexpr std::size_t receipt_id_digits = 32;

// Returns an empty text when the digest cannot be computed, which the caller must treat as
// failure.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return tessaline::core::lower_hex_text(std::span<const unsigned char>(digest.data(), length));
}

}  // namespace

std::optional<std::string> CloudAccount::receipt(std::string_view reply, std::string_view zip) {
  const Message decoded = parse_message(reply);
  const char* id = decoded.text("receipt_id");
  const char* state = decoded.text("state");
  const char* kind = decoded.text("kind");
  const char* digest = decoded.text("sha256");
  const cJSON* size = decoded.member("size");
  // A missing size is covered too, since cJSON_IsNumber is false for a null item.
  if (id == nullptr || state == nullptr || kind == nullptr || digest == nullptr || !cJSON_IsNumber(size)) {
    return std::nullopt;
  }
  // An archive is at most 128 MiB, so its size is exact as a double.
  const double count = size->valuedouble;
  if (std::string_view(state) != "completed" || std::string_view(kind) != "scan" || std::floor(count) != count ||
      count != static_cast<double>(zip.size())) {
    return std::nullopt;
  }
  const std::string_view id_text(id);
  if (id_text.size() != receipt_id_digits || !std::all_of(id_text.begin(), id_text.end(), tessaline::core::hex_digit)) {
    return std::nullopt;
  }
  const std::string expected = sha256_hex(zip);
  // The test for empty matters: without it a failed hash would equal an empty sha256 in the reply.
  // The reply's digest is folded because the computed one is lower-case.
  if (expected.empty() || tessaline::core::ascii_lowered(digest) != expected) return std::nullopt;
  return std::string(id_text);
}

}  // namespace app
