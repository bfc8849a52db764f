/*
 * Turns the session reply into a status word and, for a complete signed-in reply, a CloudSession.
 * The session's special members keep its token from lingering: it is wiped on destruction and
 * before being overwritten, and moved with move_secret. Copies are independent, and each wipes its
 * own token.
 */
#include "app/cloud/cloud_status.h"

#include "app/message/message.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

constexpr long ok = 200;
constexpr long unauthorized = 401;
constexpr long forbidden = 403;

// Unicode white space and line breaks: what a blank e-mail or token may
// consist of and still be blank.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text holds nothing but white space (it is valid UTF-8: the reply was).
bool blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the lead byte's payload bits. For U+00A0, bytes C2 A0, the length is 2 and the mask
    // 0x1F, leaving 2; the loop then gives (2 << 6) | 0x20 = 0xA0, which is white space.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!white_space(c)) return false;
    i += length;
  }
  return true;
}

CloudStatus ready_session(std::string_view body) {
  const Message reply = parse_message(body);
  const cJSON* authenticated = reply.member("authenticated");
  const char* email = reply.text("email");
  const char* token = reply.text("csrf_token");
  // authenticated must be a JSON boolean: the number 1 or the text "true" is a session error, just
  // like false.
  if (!cJSON_IsBool(authenticated) || email == nullptr || token == nullptr) {
    return CloudStatus::word(status_word::session_error);
  }
  if (!cJSON_IsTrue(authenticated) || blank(email) || blank(token)) {
    return CloudStatus::word(status_word::session_error);
  }
  return {std::string(status_word::ready), CloudSession(email, token)};
}

}  // namespace

CloudSession::CloudSession(std::string email_text, std::string csrf_token)
    : email(std::move(email_text)), token(std::move(csrf_token)) {}
CloudSession::CloudSession(const CloudSession& other) : email(other.email), token(other.token) {}
// The token is not moved like the e-mail, since a plain string move can leave a short text's
// characters behind in the source.
CloudSession::CloudSession(CloudSession&& other) noexcept : email(std::move(other.email)) {
  tessaline::core::move_secret(token, other.token);
}
CloudSession& CloudSession::operator=(const CloudSession& other) {
  // Without this test, self-assignment would wipe the token before copying it.
  if (this != &other) {
    email = other.email;
    // Wiped first because assignment may free the old block or overwrite only part of it.
    tessaline::core::wipe_string(token);
    token = other.token;
  }
  return *this;
}
CloudSession& CloudSession::operator=(CloudSession&& other) noexcept {
  if (this != &other) {
    email = std::move(other.email);
    tessaline::core::wipe_string(token);
    tessaline::core::move_secret(token, other.token);
  }
  return *this;
}
CloudSession::~CloudSession() { tessaline::core::wipe_string(token); }

// The body is read only for 200; the other answers follow from the status alone.
CloudStatus session_status(long http_status, std::string_view body) {
  switch (http_status) {
    case ok:
      return ready_session(body);
    case unauthorized:
      return CloudStatus::word(status_word::sign_first);
    case forbidden:
      return CloudStatus::word(status_word::unconfirmed);
    default:
      return CloudStatus::word(status_word::session_error);
  }
}

}  // namespace app
