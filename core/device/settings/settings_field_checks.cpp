/*
 * Tests single settings values and answers yes or no, without saying which rule failed. The checks
 * change nothing and keep no state. Fixed-length hex ids are the shared building block: tokens and
 * network identities both come down to a length test plus the lower-case hex test.
 */
#include "core/device/settings/settings_field_checks.h"

#include <array>
#include <cstddef>

#include "core/documents/local_endpoint.h"

namespace tessaline::core {
namespace {

constexpr std::size_t max_broker_host = 253;
constexpr std::size_t max_broker_username = 64;
constexpr std::size_t max_broker_password = 128;
constexpr std::size_t max_broker_certificate = 4096;
constexpr std::size_t identity_hex_digits = 32;
constexpr std::size_t max_host_identities = 8;

bool lower_hex_id(std::string_view text) { return text.size() == identity_hex_digits && lower_hex(text); }

// "mh:" ids: each 32 hex digits, strictly ascending so none repeats.
bool host_identity_list(std::string_view list) {
  std::string_view previous;
  // The count is tested before the entry is read, so a ninth id fails the list. An empty entry, as
  // after a trailing comma, fails the length test.
  for (std::size_t count = 1;; ++count) {
    if (count > max_host_identities) return false;
    const std::size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    // With equal lengths and lower-case digits only, byte order is numeric order, so comparing
    // with the entry before is enough to rule out repeats anywhere in the list.
    if (!lower_hex_id(entry) || (count > 1 && entry <= previous)) return false;
    if (comma == std::string_view::npos) return true;
    previous = entry;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// Empty text passes, so callers that need digits must check the length themselves.
bool lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't count as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool supported_audio_preset(std::string_view preset) {
  static constexpr std::array<std::string_view, 6> presets{"soft", "scifi", "clean", "modern", "arcade", "oldschool"};
  for (const std::string_view p : presets) {
    if (p == preset) return true;
  }
  return false;
}

bool valid_unified_api_token(std::string_view token) {
  // The size test comes first and guards substr, which throws when the start lies past the end. A
  // token is 3 + 64 = 67 bytes.
  return token.size() == unified_api_token_prefix.size() + 64 && token.starts_with(unified_api_token_prefix) &&
         lower_hex(token.substr(unified_api_token_prefix.size()));
}

bool valid_mqtt_settings(const MqttSettings& mqtt) {
  // The port must be set even while publishing is disabled.
  if (mqtt.port == 0) return false;
  if (mqtt.host.size() > max_broker_host || mqtt.username.size() > max_broker_username ||
      mqtt.password.size() > max_broker_password || mqtt.ca_certificate.size() > max_broker_certificate) {
    return false;
  }
  // std::string can hold a NUL, but code that reads the text as a C string would stop there and
  // see a shorter value.
  for (const std::string* text : {&mqtt.host, &mqtt.username, &mqtt.password, &mqtt.ca_certificate}) {
    if (text->find('\0') != std::string::npos) return false;
  }
  // Without a host the record passes only while disabled, and the certificate markers below are
  // not looked at.
  if (mqtt.host.empty()) return !mqtt.enabled;
  // A bare host: the port has its own member, and a scheme, path or user
  // part would let the text name something other than a local broker.
  if (mqtt.host.find_first_of(":/@?#") != std::string::npos) return false;
  // The broker must be on the local network by the rule for a printer host.
  if (!is_local_printer_endpoint(mqtt.host, PrinterProtocol::moonraker)) return false;
  const std::string_view pem = mqtt.ca_certificate;
  // Only the two PEM markers are looked for; the content between them is not parsed.
  return pem.empty() ||
         (pem.starts_with("-----BEGIN CERTIFICATE-----") && pem.find("-----END CERTIFICATE-----") != pem.npos);
}

bool valid_moonraker_identity(std::string_view identity) {
  if (identity.size() < 3) return false;
  // "mh:" with nothing after it fails, because the empty rest is not a 32-digit id.
  if (identity.starts_with("mh:")) return host_identity_list(identity.substr(3));
  if (lower_hex_id(identity)) return true;
  return identity.size() == 3 + identity_hex_digits && (identity.starts_with("mr:") || identity.starts_with("mp:")) &&
         lower_hex(identity.substr(3));
}

}  // namespace tessaline::core
