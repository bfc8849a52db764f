/*
 * Checks a settings record and collects the rules it breaks, each as a field name with a message.
 * validate runs the rules on the record's own fields first, then those on each profile in list
 * order, and last reports whether the selected profile was found among them. One issue list is
 * passed by reference through the rule functions, which append to it and return nothing, so a
 * failed rule does not keep later ones from running. The set of profile ids seen so far is shared
 * in the same way, so that a profile can be compared with those before it. Within a profile, the
 * protocol picks the credential rules.
 */
#include "core/device/settings/settings_validation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/device/display/display_theme.h"
#include "core/device/locale/device_language.h"
#include "core/device/settings/device_name.h"
#include "core/device/settings/settings_field_checks.h"
#include "core/documents/local_endpoint.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"

namespace tessaline::core {
namespace {

// Shared by the network identity, serial and driver module checks, so only the field name of the
// issue tells them apart.
constexpr const char* check_connection_details =
    "Please check the printer name, network address and connection details.";
constexpr const char* credentials_mismatch = "Credentials do not match the connection method";
constexpr const char* credentials_characters = "Credentials contain unsupported characters";

constexpr std::uint8_t digest_auth = 1;
constexpr std::uint8_t max_screen_saver_animation = 4;
// The low 14 bits: 16383 is the highest mask accepted, and 16384, bit 14 alone, is refused.
constexpr std::uint16_t muted_event_bits = 0x3FFF;
constexpr std::uint32_t max_stage_delay_s = 3610;
constexpr std::size_t max_driver_module = 48;

using Issues = std::vector<ValidationIssue>;

void add(Issues& issues, std::string field, const char* message) {
  issues.push_back({std::move(field), message});
}

// Required and empty, or longer than the limit: at most one of the two.
void check_text(Issues& issues, const std::string& key, std::string_view text, std::size_t limit, bool required) {
  // An empty text that is not required passes both tests. The limit counts bytes, not characters,
  // and is inclusive: a wifi_name of 32 bytes passes and one of 33 is too long.
  if (required && text.empty()) {
    add(issues, key, "Value is required");
  } else if (text.size() > limit) {
    add(issues, key, "Value is too long");
  }
}

// T is deduced from the value and from the array, and the two must agree. That is why callers wrap
// std::string fields in std::string_view before looking them up in a table of views.
template <typename T, std::size_t N>
bool one_of(const T& value, const std::array<T, N>& allowed) {
  for (const T& a : allowed) {
    if (a == value) return true;
  }
  return false;
}

// Letters, digits, "_" and "-".
bool word_text(std::string_view text) {
  // An empty text has nothing to refuse and yields true, so a caller that needs a value tests for
  // empty itself.
  for (const char c : text) {
    if (!ascii_letter_or_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool hex_text(std::string_view text) { return std::all_of(text.begin(), text.end(), hex_digit); }

// A unicast hardware address, "mac:" and 12 lower-case hex digits.
bool mac_identity(std::string_view id) {
  constexpr std::string_view prefix = "mac:";
  if (id.size() != prefix.size() + 12 || !id.starts_with(prefix)) return false;
  const std::string_view digits = id.substr(prefix.size());
  // The digit test has to come before the arithmetic below, which holds only for 0-9 and a-f.
  // Twelve zeros are refused here as well.
  if (!lower_hex(digits) || digits.find_first_not_of('0') == std::string_view::npos) return false;
  const char second = digits[1];
  // The second digit is the low half of the first octet. In "mac:02..." it is 2, even, and passes;
  // in "mac:01..." it is 1 and is refused; a b gives 98 - 97 + 10 = 11 and is refused too.
  const int low_nibble = second <= '9' ? second - '0' : second - 'a' + 10;
  return (low_nibble & 1) == 0;  // the group bit of the first octet
}

bool spki_identity(std::string_view id) {
  constexpr std::string_view prefix = "spki-sha256:";
  // 12 characters of prefix and 64 hex digits, 76 in all; the length test comes first, so substr
  // is reached only with a full-length text.
  return id.size() == prefix.size() + 64 && id.starts_with(prefix) && lower_hex(id.substr(prefix.size()));
}

bool accepted_network_identity(std::string_view id, PrinterProtocol protocol) {
  // A hardware address is accepted for every protocol, while the two tests below apply to one
  // protocol each.
  if (mac_identity(id)) return true;
  if (protocol == PrinterProtocol::moonraker) return valid_moonraker_identity(id);
  if (protocol == PrinterProtocol::anycubic_kobra_signed) return spki_identity(id);
  return false;
}

bool valid_driver_module(std::string_view name) {
  // Reading front() needs a non-empty name, which profile_rules makes sure of before it calls. The
  // first character must be a lower-case letter, so "a2_x" passes while "2a" and "_a" do not.
  if (name.size() > max_driver_module || name.front() < 'a' || name.front() > 'z') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// The checks are independent of each other, so a field such as theme can collect two issues, one
// for its length and one for its content. The element types of the tables match the fields, as
// one_of requires.
void top_level_rules(const DeviceSettings& s, Issues& issues) {
  static constexpr std::array<std::string_view, 5> rotations{"0", "90", "180", "270", "auto"};
  static constexpr std::array<std::uint16_t, 4> auto_rotations{0, 90, 180, 270};
  static constexpr std::array<std::string_view, 2> wake_words{"hi_esp", "hey_tessaline"};
  static constexpr std::array<std::string_view, 2> camera_modes{"snapshots", "live"};
  static constexpr std::array<std::uint8_t, 3> snapshot_rates{1, 2, 5};
  static constexpr std::array<std::string_view, 2> printer_views{"list", "tiles"};
  static constexpr std::array<std::uint32_t, 6> poll_intervals{0, 10, 30, 60, 180, 300};
  // In seconds: besides 0, the choices run from 3600, one hour, to 604800, seven days.
  static constexpr std::array<std::uint32_t, 12> shutdown_times{0,     3600,   7200,   10800,  18000,  28800,
                                                                43200, 86400, 172800, 259200, 432000, 604800};

  check_text(issues, "device_name", s.device_name, 64, false);
  if (!valid_device_name(s.device_name)) {
    add(issues, "device_name", "Device name contains unsupported characters");
  }
  check_text(issues, "wifi_name", s.wifi_name, 32, false);
  check_text(issues, "wifi_password", s.wifi_password, 64, false);
  check_text(issues, "theme", s.theme, 20, true);
  if (!supported_theme(s.theme)) add(issues, "theme", "Unsupported display theme");
  check_text(issues, "timezone", s.timezone, 64, true);
  check_text(issues, "language", s.language, 8, true);
  if (!supported_language(s.language)) add(issues, "language", "Unsupported interface language");
  if (!one_of(std::string_view(s.rotation), rotations)) add(issues, "rotation", "Unsupported display rotation");
  if (!one_of(s.last_auto_rotation, auto_rotations)) {
    add(issues, "last_auto_rotation", "Unsupported remembered automatic rotation");
  }
  // Profiles past the limit are still checked one by one in validate.
  if (s.profiles.size() > max_printer_profiles) add(issues, "profiles", "Too many printer profiles");
  if (s.brightness_percent < 5 || s.brightness_percent > 100) {
    add(issues, "brightness_percent", "Brightness must be between 5 and 100");
  }
  if (s.audio_volume_percent > 100) add(issues, "audio_volume_percent", "Audio volume must be between 0 and 100");
  if (!one_of(std::string_view(s.voice_wake_word), wake_words)) {
    add(issues, "voice_wake_word", "Unsupported wake phrase");
  }
  if (!supported_audio_preset(s.audio_preset)) add(issues, "audio_preset", "Unsupported sound preset");
  if (s.audio_muted_events > muted_event_bits) add(issues, "audio_muted_events", "Unsupported muted sound event");
  if (!one_of(std::string_view(s.camera_mode), camera_modes)) {
    add(issues, "camera_mode", "Camera mode must be snapshots or live");
  }
  if (!one_of(s.camera_snapshot_fps, snapshot_rates)) {
    add(issues, "camera_snapshot_fps", "Camera snapshot rate must be 1, 2 or 5 FPS");
  }
  // A token that is present must be well formed even while the API is off; an absent one is an
  // issue only when the API is on.
  if ((!s.unified_api_token.empty() && !valid_unified_api_token(s.unified_api_token)) ||
      (s.unified_api_token.empty() && s.unified_api_enabled)) {
    add(issues, "unified_api_token", "Unified API token is invalid");
  }
  if (!valid_mqtt_settings(s.mqtt)) add(issues, "mqtt", "Check the MQTT connection settings.");
  if (!one_of(std::string_view(s.printer_view), printer_views)) {
    add(issues, "printer_view", "Unsupported printer view");
  }
  if (!one_of(s.inactive_printer_poll_interval_s, poll_intervals)) {
    add(issues, "inactive_printer_poll_interval_s", "Choose a supported printer refresh interval.");
  }

  const DisplayPowerSettings& power = s.display_power;
  if (power.screen_saver_animation > max_screen_saver_animation) {
    add(issues, "display_power.screen_saver_animation", "Unsupported screen saver animation");
  }
  // 0 passes: it is the setting the message calls automatic.
  if (power.dim_brightness_percent > 100) {
    add(issues, "display_power.dim_brightness_percent", "Dim brightness must be automatic or between 1 and 100");
  }
  // The two percentages and the stage delays share one flag, so however many of them are out of
  // range, they add a single issue.
  bool out_of_range = power.percent_a > 100 || power.percent_b > 100;
  for (std::size_t i = 0; i < 2; ++i) {
    // The never value is exempt for stages two and three only; stage one is held to 3610 seconds
    // outright.
    const auto later_stage_bad = [](std::uint32_t delay) {
      return delay > max_stage_delay_s && delay != DisplayPowerSettings::never;
    };
    out_of_range = out_of_range || power.stage1_delay_s[i] > max_stage_delay_s ||
                   later_stage_bad(power.stage2_delay_s[i]) || later_stage_bad(power.stage3_delay_s[i]);
  }
  if (out_of_range) add(issues, "display_power", "Screen saver settings are outside the supported range");
  // Reported under the same field name as the range check above, so display_power can appear
  // twice.
  if (!one_of(power.auto_shutdown_s, shutdown_times)) {
    add(issues, "display_power", "Choose a supported automatic shutdown time");
  }
}

// Demands blank HTTP login fields and mode 0, so a login left over from another protocol is
// reported.
void other_protocol_credentials(const PrinterProfile& p, const std::string& prefix, Issues& issues) {
  if (!p.http_username.empty() || !p.http_password.empty() || p.http_auth_mode != 0) {
    add(issues, prefix + "credentials", credentials_mismatch);
  }
}

// The mode decides which credentials are required: digest needs a user name and password and
// forbids an API key, while other values need the key and forbid the login. A serial or access
// code is a mismatch either way. Mode 2 is reported as unsupported and then still checked by the
// key rules.
void prusalink_credentials(const PrinterProfile& p, const std::string& prefix, Issues& issues) {
  if (p.http_auth_mode > digest_auth) add(issues, prefix + "http_auth_mode", "Unsupported authentication method");
  const bool digest = p.http_auth_mode == digest_auth;
  check_text(issues, prefix + "http_username", p.http_username, 64, digest);
  check_text(issues, prefix + "http_password", p.http_password, 128, digest);
  check_text(issues, prefix + "api_key", p.api_key, 128, !digest);
  // Each field with a control byte adds its own issue under the one name "credentials", so up to
  // three equal entries can result.
  for (const std::string* text : {&p.http_username, &p.http_password, &p.api_key}) {
    if (has_control_byte(*text)) add(issues, prefix + "credentials", credentials_characters);
  }
  const bool mismatch = digest ? !p.api_key.empty() || !p.serial.empty() || !p.access_code.empty()
                               : !p.http_username.empty() || !p.http_password.empty() || !p.serial.empty() ||
                                     !p.access_code.empty();
  if (mismatch) add(issues, prefix + "credentials", credentials_mismatch);
}

void formlabs_credentials(const PrinterProfile& p, const std::string& prefix, Issues& issues) {
  check_text(issues, prefix + "http_username", p.http_username, 128, true);
  check_text(issues, prefix + "http_password", p.http_password, 256, true);
  // Only the characters of the serial are tested here, and an empty one passes; its length and
  // whether it is required are settled in profile_rules.
  if (!p.api_key.empty() || !p.access_code.empty() || !p.network_identity.empty() || p.http_auth_mode != 0 ||
      !word_text(p.serial)) {
    add(issues, prefix + "credentials", credentials_mismatch);
  }
  for (const std::string* text : {&p.http_username, &p.http_password}) {
    if (has_control_byte(*text)) add(issues, prefix + "credentials", credentials_characters);
  }
}

void credential_rules(const PrinterProfile& p, const std::string& prefix, Issues& issues) {
  switch (p.protocol) {
    case PrinterProtocol::octoprint:
      check_text(issues, prefix + "api_key", p.api_key, 128, true);
      // A control byte in the key is reported as a mismatch here, whereas the PrusaLink and
      // Formlabs rules have a separate message for it.
      if (!p.serial.empty() || !p.access_code.empty() || has_control_byte(p.api_key)) {
        add(issues, prefix + "credentials", credentials_mismatch);
      }
      other_protocol_credentials(p, prefix, issues);
      return;
    case PrinterProtocol::prusalink:
      prusalink_credentials(p, prefix, issues);
      return;
    case PrinterProtocol::formlabs:
      formlabs_credentials(p, prefix, issues);
      return;
    default:
      // Only the HTTP fields are tested at this point; the key length, serial and access code are
      // covered by profile_rules.
      other_protocol_credentials(p, prefix, issues);
      return;
  }
}

// SDCP printers are addressed by their mainboard id, CC2 printers by their
// serial; neither takes an API key.
void sdcp_and_cc2_rules(const PrinterProfile& p, const std::string& prefix, Issues& issues) {
  const bool cc2 = p.protocol == PrinterProtocol::elegoo_cc2;
  // The empty test is needed because word_text accepts an empty text. Within the shared limit of
  // 32, a CC2 serial may have any length from 1, but an SDCP id must have exactly 16 or 32 hex
  // digits, so 20 of them fail.
  const bool serial_ok = !p.serial.empty() && p.serial.size() <= 32 &&
                         (cc2 ? word_text(p.serial)
                              : (p.serial.size() == 16 || p.serial.size() == 32) && hex_text(p.serial));
  if (!serial_ok) add(issues, prefix + "serial", check_connection_details);
  // CC2 may carry an access code as long as it has no control byte; for SDCP any access code is a
  // mismatch.
  if (!p.api_key.empty() || (!cc2 && !p.access_code.empty()) || (cc2 && has_control_byte(p.access_code))) {
    add(issues, prefix + "credentials", credentials_mismatch);
  }
}

void profile_rules(const PrinterProfile& p, std::size_t index, std::set<std::uint32_t>& seen_ids, Issues& issues) {
  // The index counts from 0, so a bad serial in the third profile is reported as
  // "profiles[2].serial".
  const std::string prefix = "profiles[" + std::to_string(index) + "].";
  const PrinterProtocol protocol = p.protocol;

  if (!printer_protocol_supported(protocol)) add(issues, prefix + "protocol", "Unsupported printer connection");
  // A zero id ends the test before the insert and never enters the set. With ids 7, 3, 7 the third
  // profile is the one reported, because insert finds 7 already present.
  if (p.id == 0 || !seen_ids.insert(p.id).second) {
    add(issues, prefix + "id", "Profile ID must be non-zero and unique");
  }
  if (!p.network_identity.empty() && !accepted_network_identity(p.network_identity, protocol)) {
    add(issues, prefix + "network_identity", check_connection_details);
  }
  check_text(issues, prefix + "display_name", p.display_name, 48, true);
  check_text(issues, prefix + "endpoint", p.endpoint, 128, true);
  if (protocol == PrinterProtocol::formlabs) {
    // The comparison is exact, so a trailing slash is enough to fail, and an empty address is
    // reported both here and as missing.
    if (p.endpoint != formlabs_api_base_address) {
      add(issues, prefix + "endpoint", "Unsupported Formlabs service address");
    }
  } else if (!p.endpoint.empty() && !is_local_printer_endpoint(p.endpoint, protocol)) {
    add(issues, prefix + "endpoint", "Printer address must be on the local network");
  }
  // The length limit holds for every protocol; whether a key is required is decided in
  // credential_rules.
  check_text(issues, prefix + "api_key", p.api_key, 128, false);
  credential_rules(p, prefix, issues);
  const bool long_serial =
      protocol == PrinterProtocol::anycubic_kobra_signed || protocol == PrinterProtocol::formlabs;
  // A protocol that supports a serial number must also have one, and the next line treats the
  // access code the same way.
  check_text(issues, prefix + "serial", p.serial, long_serial ? 64 : 32, printer_supports(protocol, serial_number));
  check_text(issues, prefix + "access_code", p.access_code, 32, printer_supports(protocol, access_code));
  if (protocol == PrinterProtocol::elegoo_sdcp || protocol == PrinterProtocol::elegoo_cc2 ||
      protocol == PrinterProtocol::uniformation_sdcp) {
    sdcp_and_cc2_rules(p, prefix, issues);
  }
  // Only Moonraker profiles must name a manufacturer.
  check_text(issues, prefix + "manufacturer", p.manufacturer, 128, protocol == PrinterProtocol::moonraker);
  check_text(issues, prefix + "model", p.model, 128, false);
  check_text(issues, prefix + "brand", p.brand, 24, false);
  if (!p.driver_module.empty() && !valid_driver_module(p.driver_module)) {
    add(issues, prefix + "driver_module", check_connection_details);
  }
}

}  // namespace

std::vector<ValidationIssue> validate(const DeviceSettings& settings) {
  Issues issues;
  top_level_rules(settings, issues);
  std::set<std::uint32_t> seen_ids;
  // A selection of 0 stands for no profile and is valid, also in a record without profiles.
  bool selected_found = settings.selected_profile == 0;
  for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
    const PrinterProfile& p = settings.profiles[i];
    profile_rules(p, i, seen_ids, issues);
    // A matching id is not enough: a profile whose driver has a dashboard of 0 does not count, and
    // the issue is then the same as for a missing profile.
    if (p.id == settings.selected_profile && printer_driver(p.protocol).dashboard != 0) selected_found = true;
  }
  if (!selected_found) add(issues, "selected_profile", "Selected profile does not exist");
  return issues;
}

}  // namespace tessaline::core
