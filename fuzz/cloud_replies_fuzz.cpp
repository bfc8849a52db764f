// The cloud service's two replies, on one input of three parts: the session
// check's status code (the first line) and body; the upload's receipt
// reply; and the archive the receipt must state. In the receipt, "$SHA$"
// and "$SHAU$" stand for the archive's SHA-256 in lower and upper case, so
// that the fuzzer can reach a receipt that holds.
//
// Each answer is held to its rule written out here: which status words a
// code and body give, when a session is "ready" (an e-mail and token that
// are not blank, kept as received), and when a receipt is taken (this
// archive's size and digest, state "completed", kind "scan", a 32-digit
// hexadecimal id returned as it came). A receipt that holds for an archive
// never holds for the archive one byte longer.
#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_status.h"
#include "app/message/message.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

// The Unicode white space and line breaks: the characters of the classes
// Zs, Zl and Zp, and the controls 9 to 13 and 0x85.
bool unicode_space(char32_t c) {
  constexpr char32_t singles[] = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t s : singles) {
    if (c == s) return true;
  }
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
}

// Decodes well-formed UTF-8 (the reply was checked as such).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      c = lead & 0x1F;
    }
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

bool blank(const char* text) {
  for (const char32_t c : code_points(text)) {
    if (!unicode_space(c)) return false;
  }
  return true;
}

void check_session(std::string_view first_line, std::string_view body) {
  long status = 0;
  const auto [end, error] = std::from_chars(first_line.data(), first_line.data() + first_line.size(), status);
  if (error != std::errc() || end != first_line.data() + first_line.size()) return;

  const app::CloudStatus result = app::session_status(status, body);
  FUZZ_CHECK(result.session.has_value() == (result.key == app::status_word::ready));
  if (status == 401) FUZZ_CHECK(result.key == app::status_word::sign_first);
  if (status == 403) FUZZ_CHECK(result.key == app::status_word::unconfirmed);
  if (status != 200 && status != 401 && status != 403) FUZZ_CHECK(result.key == app::status_word::session_error);
  if (status != 200) return;

  const app::Message reply = app::parse_message(body);
  const char* email = reply.text("email");
  const char* token = reply.text("csrf_token");
  const bool ready = cJSON_IsTrue(reply.member("authenticated")) && email != nullptr && token != nullptr &&
                     !blank(email) && !blank(token);
  FUZZ_CHECK(result.key == (ready ? app::status_word::ready : app::status_word::session_error));
  if (!ready) return;
  FUZZ_CHECK(result.session->email == email);
  FUZZ_CHECK(result.session->token == token);
}

std::string hex(const unsigned char* bytes, std::size_t size, const char* digits) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

bool hex_text(const char* text, std::size_t digits) {
  if (std::strlen(text) != digits) return false;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string lowered(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_receipt(std::string_view reply_text, std::string_view zip) {
  unsigned char digest[32];
  std::size_t digest_size = 0;
  FUZZ_CHECK(EVP_Q_digest(nullptr, "SHA256", nullptr, zip.data(), zip.size(), digest, &digest_size) == 1);
  const std::string sha = hex(digest, sizeof digest, "0123456789abcdef");
  std::string reply(reply_text);
  replace_first(reply, "$SHAU$", hex(digest, sizeof digest, "0123456789ABCDEF"));
  replace_first(reply, "$SHA$", sha);

  const std::optional<std::string> id = app::CloudAccount::receipt(reply, zip);
  const app::Message decoded = app::parse_message(reply);
  const char* receipt_id = decoded.text("receipt_id");
  const char* state = decoded.text("state");
  const char* kind = decoded.text("kind");
  const char* digest_text = decoded.text("sha256");
  const cJSON* size = decoded.member("size");
  const bool holds = receipt_id != nullptr && hex_text(receipt_id, 32) && state != nullptr &&
                     std::strcmp(state, "completed") == 0 && kind != nullptr && std::strcmp(kind, "scan") == 0 &&
                     cJSON_IsNumber(size) && size->valuedouble == static_cast<double>(zip.size()) &&
                     digest_text != nullptr && lowered(digest_text) == sha;
  FUZZ_CHECK(id.has_value() == holds);
  if (!id) return;
  FUZZ_CHECK(*id == receipt_id);
  const std::string longer = std::string(zip) + '\0';
  FUZZ_CHECK(!app::CloudAccount::receipt(reply, longer).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 3);
  const std::size_t line_end = parts[0].find('\n');
  if (line_end != std::string_view::npos) {
    check_session(parts[0].substr(0, line_end), parts[0].substr(line_end + 1));
  }
  check_receipt(parts[1], parts[2]);
  return 0;
}
