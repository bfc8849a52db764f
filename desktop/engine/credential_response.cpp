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

// How long a stop request may go unnoticed when it has no descriptor to wake
// the reader.
constexpr int stop_check_ms = 100;
constexpr std::size_t buffer_bytes = credential_answer_max_bytes + 1;
constexpr std::size_t max_credential_bytes = 128;
// The longest Digest user name the PrusaLink client accepts; a longer one
// would pass here and then fail the connection without a word.
constexpr std::size_t max_digest_username_bytes = 64;
constexpr std::size_t max_device_id_bytes = 64;
constexpr std::size_t fingerprint_bytes = 64;
constexpr std::size_t bambu_access_code_bytes = 8;

enum class LineRead { line, nothing, too_long };

// Takes one byte per read so that nothing past the newline leaves the
// descriptor: the next prompt's reader must find the next line there. With a
// stop descriptor the wait has no time-out: the user may take as long as
// they like, and the end of the run wakes the reader through that descriptor.
LineRead read_line(int fd, char* buffer, std::size_t& length, const std::atomic<bool>& stop,
                   int stop_fd) {
  length = 0;
  bool too_long = false;
  const int timeout_ms = stop_fd >= 0 ? -1 : stop_check_ms;
  for (;;) {
    if (stop.load()) return LineRead::nothing;
    pollfd wanted[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(wanted, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return LineRead::nothing;
    if (wanted[0].revents == 0) continue;  // nothing yet, or the stop (seen above)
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
CredentialAnswer take_credentials(const cJSON* root, PrinterProtocol protocol,
                                  PrinterProfile& profile) {
  const std::string_view mode = text_member(root, "mode");
  switch (protocol) {
    case PrinterProtocol::bambu_lan: {
      const std::string_view code = text_member(root, "access_code");
      constexpr std::string_view letters_digits =
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      if (mode != "bambu" || code.size() != bambu_access_code_bytes ||
          !only_from(code, letters_digits)) {
        return CredentialAnswer::refused;
      }
      profile.access_code.assign(code);
      return CredentialAnswer::accepted;
    }
    case PrinterProtocol::elegoo_cc2: {
      const std::string_view code = text_member(root, "access_code");
      if (mode != "access_code" || !credential_valid(code, max_credential_bytes)) {
        return CredentialAnswer::refused;
      }
      profile.access_code.assign(code);
      return CredentialAnswer::accepted;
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
        return CredentialAnswer::refused;
      }
      profile.http_username.assign(username);
      profile.http_password.assign(password);
      profile.api_key.assign(device_id);
      profile.access_code.assign(fingerprint);
      return CredentialAnswer::accepted;
    }
    default:
      break;
  }
  if (mode == "api_key") {
    const std::string_view key = text_member(root, "api_key");
    if (!credential_valid(key, max_credential_bytes)) return CredentialAnswer::refused;
    profile.http_auth_mode = 0;
    profile.api_key.assign(key);
    return CredentialAnswer::accepted;
  }
  if (mode == "digest" && protocol == PrinterProtocol::prusalink) {
    const std::string_view username = text_member(root, "username");
    const std::string_view password = text_member(root, "password");
    if (!credential_valid(username, max_credential_bytes) ||
        !credential_valid(password, max_credential_bytes)) {
      return CredentialAnswer::refused;
    }
    if (username.size() > max_digest_username_bytes) return CredentialAnswer::ask_again;
    profile.http_auth_mode = 1;
    profile.http_username.assign(username);
    profile.http_password.assign(password);
    return CredentialAnswer::accepted;
  }
  return CredentialAnswer::refused;
}

CredentialAnswer read_answer(int fd, std::uint32_t printer_id, PrinterProtocol protocol,
                             PrinterProfile& profile, const std::atomic<bool>& stop, int stop_fd) {
  char buffer[buffer_bytes] = {};
  std::size_t length = 0;
  bounded_json::Tree root;
  if (read_line(fd, buffer, length, stop, stop_fd) == LineRead::line) {
    root = bounded_json::parse(std::string_view(buffer, length), credential_answer_max_bytes);
  }
  // The raw line holds the secret; only the parsed tree, wiped when released,
  // outlives this point.
  tessaline::core::wipe_bytes(buffer, sizeof buffer);
  if (!root) return CredentialAnswer::refused;

  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "printer_id");
  if (!cJSON_IsNumber(id) || id->valuedouble != static_cast<double>(printer_id)) {
    return CredentialAnswer::refused;
  }
  if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "skip"))) {
    return CredentialAnswer::refused;
  }
  return take_credentials(root.get(), protocol, profile);
}

}  // namespace

bool credential_response(int fd, std::uint32_t printer_id, PrinterProtocol protocol,
                         PrinterProfile& profile, const std::atomic<bool>& stop) {
  return read_answer(fd, printer_id, protocol, profile, stop, -1) == CredentialAnswer::accepted;
}

CredentialAnswer read_credential_answer(int fd, std::uint32_t printer_id,
                                        PrinterProtocol protocol, PrinterProfile& profile,
                                        const StopSignal& stop) {
  return read_answer(fd, printer_id, protocol, profile, stop.flag(), stop.fd());
}

bool credential_response(std::uint32_t printer_id, PrinterProtocol protocol,
                         PrinterProfile& profile, const std::atomic<bool>& stop) {
  return credential_response(STDIN_FILENO, printer_id, protocol, profile, stop);
}

}  // namespace desktop
