#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/settings/settings_validation.h"

using namespace tessaline::core;

namespace {

const char* const required = "Value is required";
const char* const too_long = "Value is too long";
const char* const check_details = "Please check the printer name, network address and connection details.";
const char* const mismatch = "Credentials do not match the connection method";
const char* const bad_characters = "Credentials contain unsupported characters";

PrinterProfile profile(PrinterProtocol protocol) {
  PrinterProfile p;
  p.id = 1;
  p.protocol = protocol;
  p.display_name = "Printer";
  switch (protocol) {
    case PrinterProtocol::moonraker:
      p.endpoint = "http://192.168.1.20:7125";
      p.manufacturer = "Voron Design";
      break;
    case PrinterProtocol::bambu_lan:
      p.endpoint = "192.168.1.40";
      p.serial = "01P00A000000001";
      p.access_code = "12345678";
      break;
    case PrinterProtocol::prusalink:
      p.endpoint = "http://192.168.1.30";
      p.api_key = "pl-key";
      break;
    case PrinterProtocol::elegoo_sdcp:
      p.endpoint = "192.168.1.50";
      p.serial = "0123456789abcdef0123456789ABCDEF";
      break;
    case PrinterProtocol::elegoo_cc2:
      p.endpoint = "192.168.1.51";
      p.serial = "CC2_0001-x";
      p.access_code = "123456";
      break;
    case PrinterProtocol::uniformation_sdcp:
      p.endpoint = "10.0.0.5:3030";
      p.serial = "0123456789abcdef";
      break;
    case PrinterProtocol::tinymaker:
      p.endpoint = "http://192.168.1.60";
      break;
    case PrinterProtocol::octoprint:
      p.endpoint = "http://octopi.local:5000";
      p.api_key = "0123456789ABCDEF";
      break;
    case PrinterProtocol::anycubic_kobra_signed:
      p.endpoint = "192.168.1.80";
      p.serial = std::string(40, 'A');
      p.network_identity = "spki-sha256:" + std::string(64, 'e');
      break;
    case PrinterProtocol::formlabs:
      p.endpoint = std::string(formlabs_api_base_address);
      p.serial = "Form4-Brave_Otter";
      p.http_username = "maker@example.com";
      p.http_password = std::string(200, 's');
      break;
    case PrinterProtocol::creality_lan:
      p.endpoint = "192.168.1.90:9999";
      break;
    default:
      break;
  }
  return p;
}

DeviceSettings valid_settings() {
  DeviceSettings s;
  s.device_name = "Workshop display";
  s.wifi_name = "workshop";
  s.wifi_password = "correct horse battery";
  s.profiles = {profile(PrinterProtocol::moonraker)};
  s.selected_profile = 1;
  s.brightness_percent = 80;
  s.theme = "green";
  s.timezone = "Europe/Warsaw";
  s.language = "en";
  s.rotation = "auto";
  s.last_auto_rotation = 270;
  s.audio_volume_percent = 100;
  s.audio_preset = "oldschool";
  s.audio_muted_events = 0x3FFF;
  s.inactive_printer_poll_interval_s = 300;
  s.printer_view = "tiles";
  s.camera_mode = "live";
  s.camera_snapshot_fps = 5;
  s.voice_wake_word = "hey_tessaline";
  s.mqtt.port = 1883;
  DisplayPowerSettings& p = s.display_power;
  p.stage1_delay_s = {3610, 60};
  p.stage2_delay_s = {DisplayPowerSettings::never, 3610};
  p.stage3_delay_s = {0, DisplayPowerSettings::never};
  p.dim_brightness_percent = 100;
  p.screen_saver_animation = 4;
  p.percent_a = p.percent_b = 100;
  p.auto_shutdown_s = 604800;
  return s;
}

using Issues = std::vector<ValidationIssue>;

Issues one(const std::string& field, const char* message) { return {{field, message}}; }

std::string describe(const Issues& issues) {
  std::string out;
  for (const ValidationIssue& i : issues) out += i.field + ": " + i.message + "\n";
  return out.empty() ? "(none)\n" : out;
}

Issues validate_profile(const PrinterProfile& p) {
  DeviceSettings s = valid_settings();
  s.profiles = {p};
  s.selected_profile = p.id;
  return validate(s);
}

}  // namespace

TEST(ValidateSettings, ValidRecordAndEveryValidProfile) {
  EXPECT_EQ(describe(validate(valid_settings())), "(none)\n");
  for (const int value : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) {
    const PrinterProfile p = profile(static_cast<PrinterProtocol>(value));
    EXPECT_EQ(describe(validate_profile(p)), "(none)\n") << "protocol " << int(value);
  }
  PrinterProfile digest = profile(PrinterProtocol::prusalink);
  digest.api_key.clear();
  digest.http_auth_mode = 1;
  digest.http_username = "maker";
  digest.http_password = "secret";
  EXPECT_EQ(describe(validate_profile(digest)), "(none)\n");
}

TEST(ValidateSettings, TopLevelRules) {
  struct Case {
    const char* what;
    void (*change)(DeviceSettings&);
    Issues issues;
  } cases[] = {
      {"device name too long", [](DeviceSettings& s) { s.device_name = std::string(70, 'n'); },
       {{"device_name", too_long}, {"device_name", "Device name contains unsupported characters"}}},
      {"device name with a tab", [](DeviceSettings& s) { s.device_name = "a\tb"; },
       one("device_name", "Device name contains unsupported characters")},
      {"no device name", [](DeviceSettings& s) { s.device_name.clear(); }, {}},
      {"Wi-Fi name of 33", [](DeviceSettings& s) { s.wifi_name = std::string(33, 'w'); }, one("wifi_name", too_long)},
      {"Wi-Fi password of 65", [](DeviceSettings& s) { s.wifi_password = std::string(65, 'p'); },
       one("wifi_password", too_long)},
      {"no theme", [](DeviceSettings& s) { s.theme.clear(); },
       {{"theme", required}, {"theme", "Unsupported display theme"}}},
      {"theme of 21", [](DeviceSettings& s) { s.theme = std::string(21, 't'); },
       {{"theme", too_long}, {"theme", "Unsupported display theme"}}},
      {"custom theme", [](DeviceSettings& s) { s.theme = "custom"; }, {}},
      {"no time zone", [](DeviceSettings& s) { s.timezone.clear(); }, one("timezone", required)},
      {"unknown time zone", [](DeviceSettings& s) { s.timezone = "Mars/Olympus"; }, {}},
      {"language zh", [](DeviceSettings& s) { s.language = "zh"; },
       one("language", "Unsupported interface language")},
      {"language of 9", [](DeviceSettings& s) { s.language = "zh-CN-xyz"; },
       {{"language", too_long}, {"language", "Unsupported interface language"}}},
      {"rotation 45", [](DeviceSettings& s) { s.rotation = "45"; }, one("rotation", "Unsupported display rotation")},
      {"remembered rotation auto", [](DeviceSettings& s) { s.last_auto_rotation = 45; },
       one("last_auto_rotation", "Unsupported remembered automatic rotation")},
      {"eleven profiles",
       [](DeviceSettings& s) {
         for (std::uint32_t id = 2; id <= 11; ++id) {
           PrinterProfile p = profile(PrinterProtocol::moonraker);
           p.id = id;
           s.profiles.push_back(p);
         }
       },
       one("profiles", "Too many printer profiles")},
      {"brightness 4", [](DeviceSettings& s) { s.brightness_percent = 4; },
       one("brightness_percent", "Brightness must be between 5 and 100")},
      {"brightness 101", [](DeviceSettings& s) { s.brightness_percent = 101; },
       one("brightness_percent", "Brightness must be between 5 and 100")},
      {"volume 101", [](DeviceSettings& s) { s.audio_volume_percent = 101; },
       one("audio_volume_percent", "Audio volume must be between 0 and 100")},
      {"wake word", [](DeviceSettings& s) { s.voice_wake_word = "hey_printer"; },
       one("voice_wake_word", "Unsupported wake phrase")},
      {"sound preset", [](DeviceSettings& s) { s.audio_preset = "lucky"; },
       one("audio_preset", "Unsupported sound preset")},
      {"muted events", [](DeviceSettings& s) { s.audio_muted_events = 0x4000; },
       one("audio_muted_events", "Unsupported muted sound event")},
      {"camera mode", [](DeviceSettings& s) { s.camera_mode = "video"; },
       one("camera_mode", "Camera mode must be snapshots or live")},
      {"snapshot rate 3", [](DeviceSettings& s) { s.camera_snapshot_fps = 3; },
       one("camera_snapshot_fps", "Camera snapshot rate must be 1, 2 or 5 FPS")},
      {"token enabled but empty", [](DeviceSettings& s) { s.unified_api_enabled = true; },
       one("unified_api_token", "Unified API token is invalid")},
      {"malformed token, disabled", [](DeviceSettings& s) { s.unified_api_token = "qv_123"; },
       one("unified_api_token", "Unified API token is invalid")},
      {"good token", [](DeviceSettings& s) {
         s.unified_api_enabled = true;
         s.unified_api_token = "qv_" + std::string(64, 'f');
       },
       {}},
      {"MQTT enabled without host", [](DeviceSettings& s) { s.mqtt.enabled = true; },
       one("mqtt", "Check the MQTT connection settings.")},
      {"printer view", [](DeviceSettings& s) { s.printer_view = "grid"; },
       one("printer_view", "Unsupported printer view")},
      {"refresh interval", [](DeviceSettings& s) { s.inactive_printer_poll_interval_s = 20; },
       one("inactive_printer_poll_interval_s", "Choose a supported printer refresh interval.")},
      {"screen saver animation 5", [](DeviceSettings& s) { s.display_power.screen_saver_animation = 5; },
       one("display_power.screen_saver_animation", "Unsupported screen saver animation")},
      {"dim brightness 101", [](DeviceSettings& s) { s.display_power.dim_brightness_percent = 101; },
       one("display_power.dim_brightness_percent", "Dim brightness must be automatic or between 1 and 100")},
      {"first stage never", [](DeviceSettings& s) { s.display_power.stage1_delay_s[1] = DisplayPowerSettings::never; },
       one("display_power", "Screen saver settings are outside the supported range")},
      {"third stage 3611", [](DeviceSettings& s) { s.display_power.stage3_delay_s[1] = 3611; },
       one("display_power", "Screen saver settings are outside the supported range")},
      {"percent 101", [](DeviceSettings& s) { s.display_power.percent_b = 101; },
       one("display_power", "Screen saver settings are outside the supported range")},
      {"every delay out of range",
       [](DeviceSettings& s) {
         DisplayPowerSettings& p = s.display_power;
         p.stage1_delay_s = p.stage2_delay_s = p.stage3_delay_s = {5000, 90000};
         p.percent_a = 200;
       },
       one("display_power", "Screen saver settings are outside the supported range")},
      {"shutdown after 5000 s", [](DeviceSettings& s) { s.display_power.auto_shutdown_s = 5000; },
       one("display_power", "Choose a supported automatic shutdown time")},
  };
  for (const Case& c : cases) {
    DeviceSettings s = valid_settings();
    c.change(s);
    EXPECT_EQ(describe(validate(s)), describe(c.issues)) << c.what;
  }
}

TEST(ValidateSettings, ProfileIdsAndSelection) {
  DeviceSettings zero = valid_settings();
  zero.selected_profile = 0;
  zero.profiles[0].id = 0;
  EXPECT_EQ(describe(validate(zero)), describe(one("profiles[0].id", "Profile ID must be non-zero and unique")));

  DeviceSettings twins = valid_settings();
  twins.profiles = {profile(PrinterProtocol::moonraker), profile(PrinterProtocol::bambu_lan)};
  twins.profiles[0].id = twins.profiles[1].id = 7;
  twins.selected_profile = 7;
  EXPECT_EQ(describe(validate(twins)), describe(one("profiles[1].id", "Profile ID must be non-zero and unique")));

  struct Case {
    const char* what;
    std::uint32_t selected;
    std::vector<std::uint8_t> protocols;  // ids 1, 2, ... in order
    bool found;
  } cases[] = {
      {"nothing selected, no profiles", 0, {}, true},
      {"selected without profiles", 5, {}, false},
      {"selected missing", 3, {0, 1}, false},
      {"selected second", 2, {0, 1}, true},
  };
  for (const Case& c : cases) {
    DeviceSettings s = valid_settings();
    s.profiles.clear();
    for (std::size_t i = 0; i < c.protocols.size(); ++i) {
      PrinterProfile p = profile(static_cast<PrinterProtocol>(c.protocols[i]));
      p.id = static_cast<std::uint32_t>(i + 1);
      s.profiles.push_back(p);
    }
    s.selected_profile = c.selected;
    EXPECT_EQ(describe(validate(s)),
              describe(c.found ? Issues{} : one("selected_profile", "Selected profile does not exist")))
        << c.what;
  }

  // A profile without a driver cannot be the selected one, but a later
  // profile with the same id still can.
  DeviceSettings unsupported = valid_settings();
  unsupported.profiles[0].protocol = static_cast<PrinterProtocol>(5);
  unsupported.profiles[0].endpoint.clear();
  const Issues issues = validate(unsupported);
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues.front(), (ValidationIssue{"profiles[0].protocol", "Unsupported printer connection"}));
  EXPECT_EQ(issues.back(), (ValidationIssue{"selected_profile", "Selected profile does not exist"}));
  unsupported.profiles.push_back(profile(PrinterProtocol::moonraker));
  const Issues with_twin = validate(unsupported);
  EXPECT_EQ(with_twin.back(), (ValidationIssue{"profiles[1].id", "Profile ID must be non-zero and unique"}));
}

TEST(ValidateSettings, ProfileRules) {
  struct Case {
    const char* what;
    std::uint8_t protocol;
    void (*change)(PrinterProfile&);
    Issues issues;
  } cases[] = {
      // Network identities.
      {"unicast hardware address", 3, [](PrinterProfile& p) { p.network_identity = "mac:0a1b2c3d4e5f"; }, {}},
      {"group hardware address", 3, [](PrinterProfile& p) { p.network_identity = "mac:0b1b2c3d4e5f"; },
       one("profiles[0].network_identity", check_details)},
      {"zero hardware address", 3, [](PrinterProfile& p) { p.network_identity = "mac:000000000000"; },
       one("profiles[0].network_identity", check_details)},
      {"upper-case hardware address", 3, [](PrinterProfile& p) { p.network_identity = "mac:0A1B2C3D4E5F"; },
       one("profiles[0].network_identity", check_details)},
      {"Moonraker identity", 0, [](PrinterProfile& p) { p.network_identity = "mr:" + std::string(32, 'a'); }, {}},
      {"Moonraker identity elsewhere", 3,
       [](PrinterProfile& p) { p.network_identity = "mr:" + std::string(32, 'a'); },
       one("profiles[0].network_identity", check_details)},
      {"key pin elsewhere", 0, [](PrinterProfile& p) { p.network_identity = "spki-sha256:" + std::string(64, 'e'); },
       one("profiles[0].network_identity", check_details)},
      {"short key pin", 9, [](PrinterProfile& p) { p.network_identity = "spki-sha256:" + std::string(63, 'e'); },
       one("profiles[0].network_identity", check_details)},
      // Names, endpoints and texts.
      {"no display name", 0, [](PrinterProfile& p) { p.display_name.clear(); },
       one("profiles[0].display_name", required)},
      {"display name of 49", 0, [](PrinterProfile& p) { p.display_name = std::string(49, 'd'); },
       one("profiles[0].display_name", too_long)},
      {"no endpoint", 0, [](PrinterProfile& p) { p.endpoint.clear(); }, one("profiles[0].endpoint", required)},
      {"public endpoint", 0, [](PrinterProfile& p) { p.endpoint = "http://203.0.113.5"; },
       one("profiles[0].endpoint", "Printer address must be on the local network")},
      {"endpoint of 129", 7, [](PrinterProfile& p) { p.endpoint = "http://" + std::string(113, 'a') + ".local:80"; },
       {{"profiles[0].endpoint", too_long}, {"profiles[0].endpoint", "Printer address must be on the local network"}}},
      {"Formlabs without endpoint", 10, [](PrinterProfile& p) { p.endpoint.clear(); },
       {{"profiles[0].endpoint", required}, {"profiles[0].endpoint", "Unsupported Formlabs service address"}}},
      {"Formlabs elsewhere", 10, [](PrinterProfile& p) { p.endpoint = "https://api.formlabs.com/"; },
       one("profiles[0].endpoint", "Unsupported Formlabs service address")},
      {"Formlabs on the LAN", 10, [](PrinterProfile& p) { p.endpoint = "192.168.1.5"; },
       one("profiles[0].endpoint", "Unsupported Formlabs service address")},
      {"no Moonraker manufacturer", 0, [](PrinterProfile& p) { p.manufacturer.clear(); },
       one("profiles[0].manufacturer", required)},
      {"no Bambu manufacturer", 1, [](PrinterProfile& p) { p.manufacturer.clear(); }, {}},
      {"model of 129", 1, [](PrinterProfile& p) { p.model = std::string(129, 'm'); },
       one("profiles[0].model", too_long)},
      {"brand of 25", 1, [](PrinterProfile& p) { p.brand = std::string(25, 'b'); }, one("profiles[0].brand", too_long)},
      {"driver module", 1, [](PrinterProfile& p) { p.driver_module = "bambu_x1-v2"; }, {}},
      {"driver module of 48", 1, [](PrinterProfile& p) { p.driver_module = std::string(48, 'd'); }, {}},
      {"driver module of 49", 1, [](PrinterProfile& p) { p.driver_module = std::string(49, 'd'); },
       one("profiles[0].driver_module", check_details)},
      {"driver module starting with a digit", 1, [](PrinterProfile& p) { p.driver_module = "2bambu"; },
       one("profiles[0].driver_module", check_details)},
      {"driver module in upper case", 1, [](PrinterProfile& p) { p.driver_module = "Bambu"; },
       one("profiles[0].driver_module", check_details)},
      // Serials and access codes.
      {"Bambu without serial", 1, [](PrinterProfile& p) { p.serial.clear(); }, one("profiles[0].serial", required)},
      {"Bambu serial of 33", 1, [](PrinterProfile& p) { p.serial = std::string(33, 's'); },
       one("profiles[0].serial", too_long)},
      {"Anycubic serial of 64", 9, [](PrinterProfile& p) { p.serial = std::string(64, 's'); }, {}},
      {"Anycubic serial of 65", 9, [](PrinterProfile& p) { p.serial = std::string(65, 's'); },
       one("profiles[0].serial", too_long)},
      {"Bambu without access code", 1, [](PrinterProfile& p) { p.access_code.clear(); },
       one("profiles[0].access_code", required)},
      {"access code of 33", 1, [](PrinterProfile& p) { p.access_code = std::string(33, 'c'); },
       one("profiles[0].access_code", too_long)},
      {"API key of 129", 0, [](PrinterProfile& p) { p.api_key = std::string(129, 'k'); },
       one("profiles[0].api_key", too_long)},
      {"HTTP user on Moonraker", 0, [](PrinterProfile& p) { p.http_username = "u"; },
       one("profiles[0].credentials", mismatch)},
      {"Digest mode on Bambu", 1, [](PrinterProfile& p) { p.http_auth_mode = 1; },
       one("profiles[0].credentials", mismatch)},
      // SDCP and CC2.
      {"SDCP serial of 20 hex digits", 3, [](PrinterProfile& p) { p.serial = std::string(20, 'a'); },
       one("profiles[0].serial", check_details)},
      {"SDCP serial of 16 mixed-case hex digits", 3, [](PrinterProfile& p) { p.serial = "0123456789AbCdEf"; }, {}},
      {"SDCP serial not hex", 6, [](PrinterProfile& p) { p.serial = "0123456789abcdeg"; },
       one("profiles[0].serial", check_details)},
      {"SDCP without serial", 6, [](PrinterProfile& p) { p.serial.clear(); },
       {{"profiles[0].serial", required}, {"profiles[0].serial", check_details}}},
      {"SDCP with access code", 3, [](PrinterProfile& p) { p.access_code = "1234"; },
       one("profiles[0].credentials", mismatch)},
      {"SDCP with API key", 6, [](PrinterProfile& p) { p.api_key = "k"; }, one("profiles[0].credentials", mismatch)},
      {"CC2 serial with a dot", 4, [](PrinterProfile& p) { p.serial = "CC2.1"; },
       one("profiles[0].serial", check_details)},
      {"CC2 serial of 33", 4, [](PrinterProfile& p) { p.serial = std::string(33, 'c'); },
       {{"profiles[0].serial", too_long}, {"profiles[0].serial", check_details}}},
      {"CC2 access code with a tab", 4, [](PrinterProfile& p) { p.access_code = "12\t34"; },
       one("profiles[0].credentials", mismatch)},
      {"CC2 without access code", 4, [](PrinterProfile& p) { p.access_code.clear(); },
       one("profiles[0].access_code", required)},
      // OctoPrint.
      {"OctoPrint key of 130", 8, [](PrinterProfile& p) { p.api_key = std::string(130, 'k'); },
       {{"profiles[0].api_key", too_long}, {"profiles[0].api_key", too_long}}},
      {"OctoPrint without key", 8, [](PrinterProfile& p) { p.api_key.clear(); },
       one("profiles[0].api_key", required)},
      {"OctoPrint key with a tab", 8, [](PrinterProfile& p) { p.api_key = "ab\tcd"; },
       one("profiles[0].credentials", mismatch)},
      {"OctoPrint with serial and user", 8,
       [](PrinterProfile& p) {
         p.serial = "s";
         p.http_username = "u";
       },
       {{"profiles[0].credentials", mismatch}, {"profiles[0].credentials", mismatch}}},
      // PrusaLink.
      {"PrusaLink key with a tab", 2, [](PrinterProfile& p) { p.api_key = "ab\tcd"; },
       one("profiles[0].credentials", bad_characters)},
      {"PrusaLink mode 2", 2, [](PrinterProfile& p) { p.http_auth_mode = 2; },
       one("profiles[0].http_auth_mode", "Unsupported authentication method")},
      {"PrusaLink mode 2 without key", 2,
       [](PrinterProfile& p) {
         p.http_auth_mode = 2;
         p.api_key.clear();
       },
       {{"profiles[0].http_auth_mode", "Unsupported authentication method"}, {"profiles[0].api_key", required}}},
      {"PrusaLink Digest without user", 2,
       [](PrinterProfile& p) {
         p.http_auth_mode = 1;
         p.http_password = "secret";
       },
       {{"profiles[0].http_username", required}, {"profiles[0].credentials", mismatch}}},
      {"PrusaLink key mode with user", 2, [](PrinterProfile& p) { p.http_username = "maker"; },
       one("profiles[0].credentials", mismatch)},
      {"PrusaLink with access code", 2, [](PrinterProfile& p) { p.access_code = "1"; },
       one("profiles[0].credentials", mismatch)},
      {"PrusaLink control bytes everywhere", 2,
       [](PrinterProfile& p) {
         p.http_auth_mode = 1;
         p.http_username = "a\x7F";
         p.http_password = "b\n";
         p.api_key = "c\r";
       },
       {{"profiles[0].credentials", bad_characters},
        {"profiles[0].credentials", bad_characters},
        {"profiles[0].credentials", bad_characters},
        {"profiles[0].credentials", mismatch}}},
      {"PrusaLink Digest password of 129", 2,
       [](PrinterProfile& p) {
         p.http_auth_mode = 1;
         p.api_key.clear();
         p.http_username = "maker";
         p.http_password = std::string(129, 'p');
       },
       one("profiles[0].http_password", too_long)},
      // Formlabs.
      {"Formlabs without sign-in", 10,
       [](PrinterProfile& p) {
         p.http_username.clear();
         p.http_password.clear();
       },
       {{"profiles[0].http_username", required}, {"profiles[0].http_password", required}}},
      {"Formlabs password of 257", 10, [](PrinterProfile& p) { p.http_password = std::string(257, 'p'); },
       one("profiles[0].http_password", too_long)},
      {"Formlabs serial with a space", 10, [](PrinterProfile& p) { p.serial = "Form 4"; },
       one("profiles[0].credentials", mismatch)},
      {"Formlabs with identity", 10, [](PrinterProfile& p) { p.network_identity = "mac:0a1b2c3d4e5f"; },
       one("profiles[0].credentials", mismatch)},
      {"Formlabs with mode", 10, [](PrinterProfile& p) { p.http_auth_mode = 1; },
       one("profiles[0].credentials", mismatch)},
      {"Formlabs user with a tab", 10, [](PrinterProfile& p) { p.http_username = "a\tb"; },
       one("profiles[0].credentials", bad_characters)},
      {"Formlabs serial of 65", 10, [](PrinterProfile& p) { p.serial = std::string(65, 's'); },
       one("profiles[0].serial", too_long)},
  };
  for (const Case& c : cases) {
    PrinterProfile p = profile(static_cast<PrinterProtocol>(c.protocol));
    c.change(p);
    EXPECT_EQ(describe(validate_profile(p)), describe(c.issues)) << c.what;
  }
}

TEST(ValidateSettings, EveryIssueInRuleOrder) {
  DeviceSettings s = valid_settings();
  s.device_name = " spaced";
  s.theme = "Green";
  s.language.clear();
  s.rotation = "360";
  s.brightness_percent = 0;
  s.audio_preset.clear();
  s.camera_snapshot_fps = 0;
  s.unified_api_token = "qv_short";
  s.mqtt.port = 0;
  s.inactive_printer_poll_interval_s = 1;
  s.display_power.stage2_delay_s[0] = 4000;
  s.display_power.auto_shutdown_s = 1;
  s.selected_profile = 9;

  PrinterProfile octoprint = profile(PrinterProtocol::octoprint);
  octoprint.api_key.clear();
  octoprint.endpoint = "http://8.8.8.8";
  octoprint.http_password = "p";
  octoprint.brand = std::string(30, 'b');
  PrinterProfile sdcp = profile(PrinterProtocol::elegoo_sdcp);
  sdcp.id = 1;  // same as the first
  sdcp.display_name.clear();
  sdcp.serial = "xyz";
  sdcp.access_code = "1";
  sdcp.driver_module = "-";
  s.profiles = {octoprint, sdcp};

  const Issues expected{
      {"device_name", "Device name contains unsupported characters"},
      {"theme", "Unsupported display theme"},
      {"language", required},
      {"language", "Unsupported interface language"},
      {"rotation", "Unsupported display rotation"},
      {"brightness_percent", "Brightness must be between 5 and 100"},
      {"audio_preset", "Unsupported sound preset"},
      {"camera_snapshot_fps", "Camera snapshot rate must be 1, 2 or 5 FPS"},
      {"unified_api_token", "Unified API token is invalid"},
      {"mqtt", "Check the MQTT connection settings."},
      {"inactive_printer_poll_interval_s", "Choose a supported printer refresh interval."},
      {"display_power", "Screen saver settings are outside the supported range"},
      {"display_power", "Choose a supported automatic shutdown time"},
      {"profiles[0].endpoint", "Printer address must be on the local network"},
      {"profiles[0].api_key", required},
      {"profiles[0].credentials", mismatch},
      {"profiles[0].brand", too_long},
      {"profiles[1].id", "Profile ID must be non-zero and unique"},
      {"profiles[1].display_name", required},
      {"profiles[1].serial", check_details},
      {"profiles[1].credentials", mismatch},
      {"profiles[1].driver_module", check_details},
      {"selected_profile", "Selected profile does not exist"},
  };
  EXPECT_EQ(describe(validate(s)), describe(expected));
}
