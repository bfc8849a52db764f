// The credential answer reader: the input is what the parent writes to
// standard input (one answer line, perhaps more after it), read through a
// pipe for a printer of the protocol the first byte picks.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/printer_profile.h"
#include "core/model/printer_protocol.h"
#include "desktop/engine/credential_response.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"

namespace {

using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;

constexpr std::array<PrinterProtocol, 6> protocols{
    PrinterProtocol::prusalink, PrinterProtocol::octoprint,  PrinterProtocol::moonraker,
    PrinterProtocol::bambu_lan, PrinterProtocol::elegoo_cc2, PrinterProtocol::anycubic_kobra_signed,
};

// A pipe buffer holds this much without a reader, so the whole input is
// written before the answer is read.
constexpr std::size_t max_input = 32768;
constexpr std::uint32_t printer_id = 1;

struct Credentials {
  std::string api_key, access_code, username, password;
  std::uint8_t auth_mode;
  bool operator==(const Credentials&) const = default;
};

Credentials credentials(const PrinterProfile& profile) {
  return {profile.api_key, profile.access_code, profile.http_username, profile.http_password,
          profile.http_auth_mode};
}

std::string read_rest(int fd) {
  std::string rest;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return rest;
    rest.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  if (input.rest.size() > max_input) return 0;
  const PrinterProtocol protocol = protocols[input.choice % protocols.size()];

  int fds[2];
  FUZZ_CHECK(::pipe(fds) == 0);
  FUZZ_CHECK(::write(fds[1], input.rest.data(), input.rest.size()) == static_cast<ssize_t>(input.rest.size()));
  ::close(fds[1]);

  PrinterProfile profile;
  profile.id = printer_id;
  profile.protocol = protocol;
  profile.api_key = "earlier-key";
  profile.access_code = "earlier-code";
  profile.http_username = "earlier-user";
  profile.http_password = "earlier-password";
  profile.http_auth_mode = 1;
  const Credentials before = credentials(profile);

  const std::atomic<bool> stop{false};
  const bool accepted = desktop::credential_response(fds[0], printer_id, protocol, profile, stop);
  const std::string rest = read_rest(fds[0]);
  ::close(fds[0]);

  // Nothing past the answer's line ending is taken from the descriptor: it
  // belongs to the next prompt.
  const std::size_t newline = input.rest.find('\n');
  FUZZ_CHECK(rest == (newline == std::string_view::npos ? std::string_view() : input.rest.substr(newline + 1)));

  const Credentials after = credentials(profile);
  if (!accepted) {
    FUZZ_CHECK(after == before);  // a refused answer leaves nothing behind
  } else {
    for (const std::string* text : {&after.api_key, &after.access_code, &after.username, &after.password}) {
      FUZZ_CHECK(text->size() <= 128 && fuzz::no_control_bytes(*text));
    }
  }
  tessaline::core::wipe_credentials(profile);
  return 0;
}
