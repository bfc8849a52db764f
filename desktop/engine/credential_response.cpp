#include "desktop/engine/credential_response.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/text/secure_wipe.h"
#include "platform/json/bounded_json.h"
#include "platform/http/prusalink_credential.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
namespace bounded_json = tessaline::platform::bounded_json;

constexpr int poll_interval_ms = 100;  // how long a stop request may go unnoticed
constexpr std::size_t buffer_bytes = credential_answer_max_bytes + 1;
constexpr std::size_t max_credential_bytes = 128;
constexpr std::size_t max_device_id_bytes = 64;
constexpr std::size_t fingerprint_bytes = 64;
constexpr std::size_t bambu_access_code_bytes = 8;

enum class LineRead { line, nothing, too_long };

// Takes one byte per read so that nothing past the newline leaves the
// descriptor: the next prompt's reader must find the next line there.
LineRead read_line(int fd, char* buffer, std::size_t& length, const std::atomic<bool>& stop) {
  length = 0;
  bool too_long = false;
  for (;;) {
    if (stop.load()) return LineRead::nothing;
    pollfd in{fd, POLLIN, 0};
    const int ready = ::poll(&in, 1, poll_interval_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return LineRead::nothing;
    if (ready == 0) continue;
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return LineRead::nothing;
    if (n == 0 || byte == '\n') {
      if (too_long) return LineRead::too_long;
      // End of input ends a last line without a newline; nothing read is no answer.
      return n == 0 && length == 0 ? LineRead::nothing : LineRead::line;
    }
    if (too_long) continue;
    if (length == credential_answer_max_bytes) {
      too_long = true;
      continue;
    }
    buffer[length++] = byte;
  }
}

// A member that is missing or not a string reads as empty.
std::string_view text_member(const cJSON* root, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring
                                                             : std::string_view();
}

bool only_from(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

bool credential_valid(std::string_view text, std::size_t max_bytes) {
  return tessaline::platform::prusalink_credential_valid(text, max_bytes);
}

// Checks the protocol's members first and copies them into the profile only
// when every check holds, so a refused answer leaves no secret behind.
bool take_credentials(const cJSON* root, PrinterProtocol protocol, PrinterProfile& profile) {
  const std::string_view mode = text_member(root, "mode");
  switch (protocol) {
    case PrinterProtocol::bambu_lan: {
      const std::string_view code = text_member(root, "access_code");
      constexpr std::string_view letters_digits =
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      if (mode != "bambu" || code.size() != bambu_access_code_bytes ||
          !only_from(code, letters_digits)) {
        return false;
      }
      profile.access_code.assign(code);
      return true;
    }
    case PrinterProtocol::elegoo_cc2: {
      const std::string_view code = text_member(root, "access_code");
      if (mode != "access_code" || !credential_valid(code, max_credential_bytes)) return false;
      profile.access_code.assign(code);
      return true;
    }
    case PrinterProtocol::anycubic_kobra_signed: {
      const std::string_view username = text_member(root, "username");
      const std::string_view password = text_member(root, "password");
      const std::string_view device_id = text_member(root, "device_id");
      const std::string_view fingerprint = text_member(root, "fingerprint");
      constexpr std::string_view device_id_chars =
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
      if (mode != "anycubic_mqtt" || !credential_valid(username, max_credential_bytes) ||
          !credential_valid(password, max_credential_bytes) ||
          !credential_valid(device_id, max_device_id_bytes) ||
          !only_from(device_id, device_id_chars) || fingerprint.size() != fingerprint_bytes ||
          !only_from(fingerprint, "0123456789abcdef")) {
        return false;
      }
      profile.http_username.assign(username);
      profile.http_password.assign(password);
      profile.api_key.assign(device_id);
      profile.access_code.assign(fingerprint);
      return true;
    }
    default:
      break;
  }
  if (mode == "api_key") {
    const std::string_view key = text_member(root, "api_key");
    if (!credential_valid(key, max_credential_bytes)) return false;
    profile.http_auth_mode = 0;
    profile.api_key.assign(key);
    return true;
  }
  if (mode == "digest" && protocol == PrinterProtocol::prusalink) {
    const std::string_view username = text_member(root, "username");
    const std::string_view password = text_member(root, "password");
    if (!credential_valid(username, max_credential_bytes) ||
        !credential_valid(password, max_credential_bytes)) {
      return false;
    }
    profile.http_auth_mode = 1;
    profile.http_username.assign(username);
    profile.http_password.assign(password);
    return true;
  }
  return false;
}

}  // namespace

bool credential_response(int fd, std::uint32_t printer_id, PrinterProtocol protocol,
                         PrinterProfile& profile, const std::atomic<bool>& stop) {
  char buffer[buffer_bytes] = {};
  std::size_t length = 0;
  bounded_json::Tree root;
  if (read_line(fd, buffer, length, stop) == LineRead::line) {
    root = bounded_json::parse(std::string_view(buffer, length), credential_answer_max_bytes);
  }
  // The raw line holds the secret; only the parsed tree, wiped when released,
  // outlives this point.
  tessaline::core::wipe_bytes(buffer, sizeof buffer);
  if (!root) return false;

  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "printer_id");
  if (!cJSON_IsNumber(id) || id->valuedouble != static_cast<double>(printer_id)) return false;
  if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "skip"))) return false;
  return take_credentials(root.get(), protocol, profile);
}

bool credential_response(std::uint32_t printer_id, PrinterProtocol protocol,
                         PrinterProfile& profile, const std::atomic<bool>& stop) {
  return credential_response(STDIN_FILENO, printer_id, protocol, profile, stop);
}

}  // namespace desktop
