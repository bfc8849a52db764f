#pragma once
// Who an Anycubic LAN printer is, and how its MQTT login is obtained from the
// printer itself: its "/info" document checked against the address it came
// from, the signed URL of its control endpoint, and the control answer
// decrypted into the login. Every key used here comes from the printer at run
// time (its device token and the control answer); nothing is built in, and
// every buffer that held such material is zeroed before it is released.
// Pure: no I/O, no clock; callable from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform::anycubic {

inline constexpr std::uint16_t info_port = 18910;
inline constexpr std::uint16_t mqtt_port = 9883;
inline constexpr std::size_t token_length = 32;
inline constexpr std::size_t max_login_bytes = 128;

struct Identity {
  std::string host;        // dotted IPv4 text
  std::string model_id;    // 1 to 16 identifier characters
  std::string model_name;  // 1 to 96 bytes, or "Anycubic"
  std::string cn;          // 1 to 64 identifier characters
  std::array<char, token_length + 1> token{};  // the device token, zero-terminated

  Identity() = default;
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  // The token is zeroed before anything else goes.
  ~Identity();
};

struct Credentials {
  std::string broker;
  std::string device_id;  // 1 to 64 identifier characters
  std::array<char, max_login_bytes + 1> username{};  // zero-terminated
  std::array<char, max_login_bytes + 1> password{};  // zero-terminated

  Credentials() = default;
  // A login is never copied: there is one place to wipe it.
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials();

  // Zeroes both arrays entirely and wipes and empties the texts.
  void clear();
};

// Zeroes the bytes in a way the optimiser may not remove.
void erase(void* data, std::size_t length);

// A dotted quad of four 1-3 digit parts up to 255 without leading zeros,
// whose first part is neither 0 nor 127 and below 224.
bool ipv4(std::string_view text);

// The printer's "/info" document (at most 8192 bytes) fetched from `host`:
// a LAN filament printer whose control endpoint is on that same host, with a
// well-formed token and usn. Nothing for anything else.
std::optional<Identity> identity(std::string_view body, std::string_view host);

// The signed control URL: `timestamp` is wall-clock milliseconds (13 digits),
// `nonce` 6 letters or digits, `did` 32 digits or upper-case letters.
std::optional<std::string> bootstrap_request(const Identity& identity, std::uint64_t timestamp,
                                             std::string_view nonce, std::string_view did);

// The control endpoint's answer (at most 16384 bytes) decrypted with the
// identity's token into the MQTT login. `out` is cleared first and filled
// only on success.
bool credentials(std::string_view body, const Identity& identity, Credentials& out);

}  // namespace tessaline::platform::anycubic
