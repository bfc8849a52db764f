#pragma once
// The printer-display device's one settings record: its name and Wi-Fi, the
// configured printers, display, theme, language, time zone, sound, camera
// and voice settings, the local unified API token, an MQTT publishing
// connection and the display's power stages. A plain value; the switches
// whose use lies with the device are only kept, copied and migrated here.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/device/display/display_theme.h"
#include "core/model/printer_profile.h"

namespace tessaline::core {

inline constexpr std::size_t max_printer_profiles = 10;

struct MqttSettings {
  bool enabled = false;
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;
  std::string host;  // at most 253 bytes
  std::uint16_t port = 0;
  std::string username;        // at most 64 bytes
  std::string password;        // at most 128 bytes; a secret
  std::string ca_certificate;  // one PEM certificate of at most 4096 bytes, or empty
};

// The display's three power stages run in order. Each delay holds two
// variants of the display's power behaviour, always treated alike.
struct DisplayPowerSettings {
  static constexpr std::uint32_t never = 86401;

  std::array<std::uint32_t, 2> stage1_delay_s{};  // at most 3610
  std::array<std::uint32_t, 2> stage2_delay_s{};  // after stage 1: at most 3610, or never
  std::array<std::uint32_t, 2> stage3_delay_s{};  // after stage 2: at most 3610, or never
  std::uint8_t old_stage1_enabled = 0;            // before version 14
  std::uint8_t dim_brightness_percent = 0;        // 0 automatic, else 1..100
  std::uint8_t screen_saver_animation = 0;        // 0..4
  std::uint8_t old_stage3_enabled = 0;            // before version 14
  std::array<std::uint32_t, 2> old_stage1_s{};    // before version 14: absolute seconds
  std::array<std::uint32_t, 2> old_stage2_s{};
  std::array<std::uint32_t, 2> old_stage3_s{};
  std::uint8_t flag_a = 0;  // kept only together with flag_b
  std::uint8_t flag_b = 0;
  std::uint8_t spare_b = 0;
  std::uint8_t flag_v12 = 0;
  std::uint8_t percent_a = 0;  // at most 100
  std::uint8_t percent_b = 0;  // at most 100
  std::uint32_t auto_shutdown_s = 0;  // 0 off
};

struct DeviceSettings {
  std::string device_name;
  std::string wifi_name;
  std::string wifi_password;  // a secret
  std::vector<PrinterProfile> profiles;  // at most max_printer_profiles
  std::uint32_t selected_profile = 0;    // profile id; 0 none
  std::uint8_t flag_v24 = 0;
  std::uint8_t brightness_percent = 0;  // 5..100
  std::uint8_t flag_v6 = 0;
  std::uint8_t flag_v8_a = 0;
  std::uint8_t flag_v8_b = 0;
  std::uint8_t flag_v23 = 0;
  std::string theme;
  ThemeColors custom_colors;  // of the "custom" theme
  std::string timezone;       // IANA zone name
  std::string language;       // interface language code
  std::string rotation;       // "0", "90", "180", "270" or "auto"
  std::uint16_t last_auto_rotation = 0;
  std::uint8_t spare_a = 0;
  std::uint8_t audio_volume_percent = 0;
  std::string audio_preset;
  std::uint16_t audio_muted_events = 0;  // 14 event bits
  std::uint32_t inactive_printer_poll_interval_s = 0;
  std::string printer_view;  // "list" or "tiles"
  std::string camera_mode;   // "snapshots" or "live"
  std::uint8_t camera_snapshot_fps = 0;
  std::uint8_t flag_v20 = 0;
  std::uint8_t flag_v21 = 0;
  std::uint8_t flag_v15 = 0;
  std::string voice_wake_word;
  bool unified_api_enabled = false;
  std::string unified_api_token;  // a secret
  MqttSettings mqtt;
  DisplayPowerSettings display_power;
};

// One problem found in a settings record: the key path of the member (such
// as profiles[2].endpoint) and the sentence shown next to that field.
struct ValidationIssue {
  std::string field;
  std::string message;
  bool operator==(const ValidationIssue&) const = default;
};

}  // namespace tessaline::core
