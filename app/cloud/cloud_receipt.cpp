#include "app/cloud/cloud_account.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/cloud/ascii_text.h"
#include "app/message/message.h"

namespace app {
namespace {

constexpr std::size_t receipt_id_digits = 32;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::optional<std::string> CloudAccount::receipt(std::string_view reply, std::string_view zip) {
  const Message decoded = parse_message(reply);
  const char* id = decoded.text("receipt_id");
  const char* state = decoded.text("state");
  const char* kind = decoded.text("kind");
  const char* digest = decoded.text("sha256");
  const cJSON* size = decoded.member("size");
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
  if (id_text.size() != receipt_id_digits || !std::all_of(id_text.begin(), id_text.end(), hex_digit)) {
    return std::nullopt;
  }
  const std::string expected = sha256_hex(zip);
  if (expected.empty() || ascii_lower(digest) != expected) return std::nullopt;
  return std::string(id_text);
}

}  // namespace app
