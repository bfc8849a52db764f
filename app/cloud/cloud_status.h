#pragma once
// What the cloud service says about the user, decoded from its session
// reply. The page only ever learns the status word and the e-mail.
#include <optional>
#include <string>
#include <string_view>

namespace app {

namespace status_word {
inline constexpr std::string_view ready = "ready";              // signed in
inline constexpr std::string_view sign_first = "signFirst";     // no sign-in cookie, or 401
inline constexpr std::string_view unconfirmed = "unconfirmed";  // 403: account not confirmed
inline constexpr std::string_view session_error = "sessionError";
}  // namespace status_word

// The signed-in user as the service named them, both texts as received.
struct CloudSession {
  std::string email;
  std::string token;  // the service's csrf_token; wiped when the session goes

  CloudSession() = default;
  CloudSession(std::string email_text, std::string csrf_token);
  CloudSession(const CloudSession& other);
  CloudSession(CloudSession&& other) noexcept;
  CloudSession& operator=(const CloudSession& other);
  CloudSession& operator=(CloudSession&& other) noexcept;
  ~CloudSession();
};

struct CloudStatus {
  std::string key;                      // one of status_word
  std::optional<CloudSession> session;  // present exactly when key is "ready"

  static CloudStatus word(std::string_view key) { return {std::string(key), std::nullopt}; }
};

// The session check's answer: 200 with a complete session reply ("ready",
// otherwise "sessionError"), 401 "signFirst", 403 "unconfirmed", any other
// status "sessionError".
CloudStatus session_status(long http_status, std::string_view body);

}  // namespace app
