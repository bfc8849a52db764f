/*
 * Takes a printer from its info document to its MQTT login in three steps, with an Identity
 * carrying the token between them. The document is first checked against the host it came from;
 * the token's first half then signs the control URL, and its second half decrypts the answer. The
 * network requests in between are left to the caller, and no state is kept between calls. A step
 * that meets a bad value gives up whole instead of returning a partial result.
 */
#include "platform/printers/anycubic/anycubic_bootstrap.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/text/ascii_text.h"
#include "core/text/md5_hex.h"
#include "core/text/secure_wipe.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/anycubic/anycubic_info_fields.h"
#include "platform/printers/anycubic/anycubic_model_id.h"

namespace tessaline::platform::anycubic {
namespace {

constexpr std::size_t info_limit = 8192;
constexpr std::size_t control_limit = 16384;
// The 8192 bytes allowed after decoding take 10924 Base64 characters, so the largest accepted
// ciphertext fits. Text at this limit can decode to more than 8192, which is why decode_base64
// tests the length again.
constexpr std::size_t max_encrypted_text = 10944;
constexpr std::size_t max_decrypted = 8192;
constexpr std::size_t aes_block = 16;
constexpr std::size_t max_response_token = 128;
constexpr std::uint64_t min_timestamp = 1000000000000ULL;
constexpr std::uint64_t max_timestamp = 9999999999999ULL;

// Decoded, encrypted and decrypted material: zeroed before the storage goes.
class Bytes {
 public:
  explicit Bytes(std::size_t size) : bytes_(size) {}
  // Wipes the whole vector, not just used(), so bytes cut off by shrink go too.
  ~Bytes() { erase(bytes_.data(), bytes_.size()); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  // Shrinking keeps the storage, so the cut-off bytes are still wiped.
  void shrink(std::size_t size) { used_ = size; }
  std::size_t used() const { return used_ == npos ? bytes_.size() : used_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), used()}; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Never resized after construction, so no reallocation leaves an unwiped copy on the heap.
  std::vector<unsigned char> bytes_;
  // npos means never shrunk. A real length of 0 stays distinct from it, as when a 16-byte
  // plaintext is all padding.
  std::size_t used_ = npos;
};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

bool base64_character(char c) { return core::ascii_letter_or_digit(c) || c == '+' || c == '/'; }

bool number_200(const cJSON* value) { return cJSON_IsNumber(value) && value->valuedouble == 200.0; }

// Gives 32 only when exactly 32 characters precede the first zero byte. A default Identity gives
// 0, and an array with no zero byte gives 33, so comparing with token_length catches both.
std::size_t token_size(const Identity& identity) { return strnlen(identity.token.data(), identity.token.size()); }

// Canonical Base64 only: what decodes must encode back to the same text.
bool decode_base64(std::string_view text, Bytes& out) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // EVP_DecodeBlock tolerates surrounding whitespace, so the alphabet is checked first. This also
  // refuses a '=' anywhere but in the last two places.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!base64_character(text[i])) return false;
  }
  const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  // The count includes the zero bytes that stand for the padding.
  if (decoded < 0 || static_cast<std::size_t>(decoded) < padding) return false;
  const std::size_t length = static_cast<std::size_t>(decoded) - padding;
  // CBC input must be whole blocks. For example, 24 characters ending in "==" decode to 18 bytes,
  // less 2 for padding, which is exactly one block of 16.
  if (length == 0 || length > max_decrypted || length % aes_block != 0) return false;
  out.shrink(length);
  // The extra byte holds the terminating zero that EVP_EncodeBlock writes. Encoding back exposes
  // stray bits in the last character before the padding, which decoding alone would drop.
  Bytes again(text.size() + 1);
  const int encoded = EVP_EncodeBlock(again.data(), out.data(), static_cast<int>(length));
  return encoded >= 0 && static_cast<std::size_t>(encoded) == text.size() &&
         std::memcmp(again.data(), text.data(), text.size()) == 0;
}

bool decrypt(const Bytes& input, const unsigned char* key, const unsigned char* iv, Bytes& output) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
  // OpenSSL's own padding is switched off because strip_padding checks it afterwards. Output is
  // then as long as the input, and a wrong key is not reported here: it shows up as bad padding or
  // as text that does not parse.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return false;
  }
  int written = 0;
  int finished = 0;
  if (EVP_DecryptUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.used())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), output.data() + written, &finished) != 1) {
    return false;
  }
  return static_cast<std::size_t>(written) + static_cast<std::size_t>(finished) == input.used();
}

// PKCS#7: every one of the last n bytes is n, with n from 1 to 16.
bool strip_padding(Bytes& plain) {
  const std::size_t size = plain.used();
  if (size == 0) return false;
  const unsigned char n = plain.data()[size - 1];
  // Testing size against n keeps size - n from wrapping. With 32 bytes ending in 4, bytes 28 to 31
  // must all be 4 and 28 bytes remain.
  if (n < 1 || n > aes_block || size < n) return false;
  for (std::size_t i = size - n; i < size; ++i) {
    if (plain.data()[i] != n) return false;
  }
  plain.shrink(size - n);
  return true;
}

// Does no length check: the caller must pass at most max_login_bytes, which leaves room for the
// terminator.
void copy_text(std::string_view text, std::array<char, max_login_bytes + 1>& to) {
  std::memcpy(to.data(), text.data(), text.size());
  to[text.size()] = '\0';
}

}  // namespace

Identity::~Identity() { erase(token.data(), token.size()); }

Credentials::~Credentials() { clear(); }

void Credentials::clear() {
  erase(username.data(), username.size());
  erase(password.data(), password.size());
  core::wipe_string(broker);
  core::wipe_string(device_id);
}

void erase(void* data, std::size_t length) { core::wipe_bytes(data, length); }

bool ipv4(std::string_view text) {
  int parts = 0;
  int first = 0;
  std::size_t at = 0;
  while (true) {
    // The last part has no dot after it, so npos is clamped to the end of the text. A trailing dot
    // leaves one more, empty part, which is refused.
    const std::size_t end = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    // At most three digits also bounds value at 999, so the sum below cannot overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (!core::ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (end == text.size()) break;
    at = end + 1;
  }
  // The count is tested only here, so "1.2.3.4.5" is read to its end and fails with five parts.
  // The first part rules out loopback (127) and multicast and reserved ranges (224 and up).
  return parts == 4 && first != 0 && first != 127 && first < 224;
}

std::optional<Identity> identity(std::string_view body, std::string_view host) {
  if (!ipv4(host)) return std::nullopt;
  const bounded_json::Tree root = bounded_json::parse(body, info_limit);
  if (!root) return std::nullopt;
  const std::string model_id = anycubic_model_id(root.get());
  const std::string_view cn = string_member(root.get(), "cn");
  const std::string_view token = string_member(root.get(), "token");
  // Each of these fields is required. The control URL must equal the one built from host, so a
  // document cannot point the next request at another machine.
  if (!bounded_json::ascii_id(model_id, 16) || !bounded_json::ascii_id(cn, 64) ||
      string_member(root.get(), "deviceType") != "fdm" || string_member(root.get(), "ctrlType") != "lan" ||
      !valid_token(token) || string_member(root.get(), "ctrlInfoUrl") != control_url(host) ||
      !valid_usn(string_member(root.get(), "usn"))) {
    return std::nullopt;
  }
  Identity result;
  result.host = host;
  result.model_id = model_id;
  const std::string_view name = string_member(root.get(), "modelName");
  // The name is only for display, so a bad one is replaced instead of refusing the printer.
  result.model_name = valid_model_name(name) ? std::string(name) : std::string(default_model_name);
  result.cn = cn;
  // Copies a fixed 32 bytes, so it must stay behind the valid_token check.
  std::memcpy(result.token.data(), token.data(), token_length);
  result.token[token_length] = '\0';
  return result;
}

std::optional<std::string> bootstrap_request(const Identity& identity, std::uint64_t timestamp,
                                             std::string_view nonce, std::string_view did) {
  // Checked again because an Identity has public fields and can be default-constructed, with an
  // empty host and token.
  if (!ipv4(identity.host) || timestamp < min_timestamp || timestamp > max_timestamp || nonce.size() != 6 ||
      did.size() != 32 || token_size(identity) != token_length) {
    return std::nullopt;
  }
  for (const char c : nonce) {
    if (!core::ascii_letter_or_digit(c)) return std::nullopt;
  }
  for (const char c : did) {
    if (!core::ascii_digit(c) && !(c >= 'A' && c <= 'Z')) return std::nullopt;
  }
  const std::string stamp = std::to_string(timestamp);
  // Only the first 16 token characters are signed with; credentials uses the other 16 as its key.
  // The signature is the MD5 of this digest, the timestamp and the nonce, in that order, while did
  // is sent unsigned.
  std::string first = core::md5_hex(std::string_view(identity.token.data(), 16));
  // The digest stands in for the token's first half: the signed text is put
  // together in one block reserved for all of it, so no copy of the digest
  // is left behind in a smaller block given up on the way.
  std::string input;
  input.reserve(first.size() + stamp.size() + nonce.size());
  input.append(first).append(stamp).append(nonce);
  const std::string sign = core::md5_hex(input);
  core::wipe_string(first);
  core::wipe_string(input);
  if (sign.empty()) return std::nullopt;
  // nonce and did need no URL escaping, since the loops above let only letters and digits through.
  return "http://" + identity.host + ":" + std::to_string(info_port) + "/ctrl?ts=" + stamp +
         "&nonce=" + std::string(nonce) + "&sign=" + sign + "&did=" + std::string(did);
}

bool credentials(std::string_view body, const Identity& identity, Credentials& out) {
  out.clear();
  const bounded_json::Tree root = bounded_json::parse(body, control_limit);
  if (!root || token_size(identity) != token_length || !number_200(member(root.get(), "code"))) return false;
  const cJSON* data = member(root.get(), "data");
  const cJSON* info_node = member(data, "info");
  const cJSON* token_node = member(data, "token");
  if (!cJSON_IsString(info_node) || !cJSON_IsString(token_node)) return false;
  // Both views point into root, which must stay alive until decoding and the copy of the vector
  // are done.
  const std::string_view info = info_node->valuestring;
  const std::string_view response_token = token_node->valuestring;
  if (info.empty() || info.size() > max_encrypted_text || info.size() % 4 != 0 || response_token.empty() ||
      response_token.size() > max_response_token) {
    return false;
  }
  for (const char c : response_token) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x20 || c > 0x7E) return false;
  }

  // Three quarters of the text length, exact because the length is a multiple of 4: 24 characters
  // give 12 + 6 = 18 bytes.
  Bytes encrypted(info.size() / 2 + info.size() / 4);
  if (!decode_base64(info, encrypted)) return false;

  // Key: the token's second half; vector: the response token's first bytes.
  std::array<unsigned char, aes_block> key{};
  std::array<unsigned char, aes_block> iv{};
  std::memcpy(key.data(), identity.token.data() + aes_block, aes_block);
  // A response token shorter than 16 characters leaves the rest of the vector at zero; a
  // 10-character one leaves six zero bytes.
  std::memcpy(iv.data(), response_token.data(), std::min(response_token.size(), aes_block));
  Bytes plain(encrypted.used());
  const bool decrypted = decrypt(encrypted, key.data(), iv.data(), plain);
  // Wiped before the result is looked at, so a failed decryption clears them as well.
  erase(key.data(), key.size());
  erase(iv.data(), iv.size());
  if (!decrypted || !strip_padding(plain)) return false;

  const bounded_json::Tree login = bounded_json::parse(plain.view(), info_limit);
  if (!login) return false;
  const std::string_view broker = string_member(login.get(), "broker");
  const std::string_view device_id = string_member(login.get(), "deviceId");
  const std::string_view username = string_member(login.get(), "username");
  const std::string_view password = string_member(login.get(), "password");
  // The broker must be this printer's own host and port, so the login cannot send the client
  // elsewhere. The size limits are what copy_text depends on.
  if (broker != "mqtts://" + identity.host + ":" + std::to_string(mqtt_port) ||
      !bounded_json::ascii_id(device_id, 64) || username.empty() || username.size() > max_login_bytes ||
      password.empty() || password.size() > max_login_bytes) {
    return false;
  }
  // out is touched only after every check has passed, so a failure leaves it as cleared at the
  // top.
  out.broker = broker;
  out.device_id = device_id;
  copy_text(username, out.username);
  copy_text(password, out.password);
  return true;
}

}  // namespace tessaline::platform::anycubic
