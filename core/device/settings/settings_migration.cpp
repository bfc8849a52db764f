#include "core/device/settings/settings_migration.h"

#include <limits>

#include "core/text/secure_wipe.h"

namespace tessaline::core {
namespace {

constexpr std::uint16_t default_mqtt_port = 1883;
constexpr std::uint32_t legacy_background = 0x050807;

// Before version 12 a third stage at or before the first one was kept as
// it was; it now starts ten seconds after the first.
void rebuild_display_power(DisplayPowerSettings& power) {
  power.old_stage2_s = {0, 0};
  power.flag_b = power.flag_a;
  power.flag_v12 = 1;
  power.percent_a = 100;
  power.percent_b = 100;
  power.auto_shutdown_s = 0;
  if (power.old_stage1_enabled == 0) power.old_stage1_s = {0, 0};
  if (power.old_stage3_enabled == 0) power.old_stage3_s = {0, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint32_t first = power.old_stage1_s[i];
    const std::uint32_t third = power.old_stage3_s[i];
    if (power.old_stage1_enabled != 0 && first != 0 && third >= 1 && third <= first) {
      // Saturated: a first stage near the top of the range must not wrap
      // the third one round to a few seconds.
      const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - first;
      power.old_stage3_s[i] = room < 10 ? std::numeric_limits<std::uint32_t>::max() : first + 10;
    }
  }
}

// Before version 14 the stages were stored as absolute times, each of which
// could be off; now each stage counts from the one before.
void compute_display_stages(DisplayPowerSettings& power) {
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint32_t g = power.old_stage1_enabled != 0 ? power.old_stage1_s[i] : 0;
    std::uint32_t h = power.old_stage2_s[i];
    const std::uint32_t o = power.old_stage3_enabled != 0 ? power.old_stage3_s[i] : 0;
    if (o >= 1 && o <= h) h = 0;
    if ((h >= 1 && h <= g) || (o >= 1 && o <= g)) g = 0;
    const std::uint32_t t = h != 0 ? h : o;
    const std::uint32_t u = g != 0 ? g : t;
    power.stage1_delay_s[i] = u;
    power.stage2_delay_s[i] = u == 0 ? 60 : g == 0 ? 0 : t == 0 ? DisplayPowerSettings::never : t - g;
    power.stage3_delay_s[i] = u == 0 ? 120 : h == 0 ? 0 : o == 0 ? DisplayPowerSettings::never : o - h;
  }
  const std::uint8_t both = power.flag_a & power.flag_b;
  power.flag_a = both;
  power.flag_b = both;
}

void reset_mqtt(MqttSettings& mqtt) {
  mqtt.enabled = false;
  mqtt.flag_a = 0;
  mqtt.flag_b = 0;
  mqtt.host.clear();
  mqtt.username.clear();
  wipe_string(mqtt.password);
  mqtt.ca_certificate.clear();
  mqtt.port = default_mqtt_port;
}

}  // namespace

bool migrate_settings(std::uint8_t v, DeviceSettings& s) {
  if (v > current_settings_version) return false;
  if (v < 24) s.flag_v24 = 1;
  if (v <= 22) s.flag_v23 = 0;
  if (v <= 21) s.voice_wake_word = "hey_tessaline";
  if (v <= 20) s.flag_v21 = 0;
  if (v <= 19) s.flag_v20 = 0;
  if (v <= 18) s.printer_view = "list";
  if (v <= 17) {
    for (PrinterProfile& p : s.profiles) p.network_identity.clear();
  }
  if (v <= 14) s.flag_v15 = 0;
  if (s.theme == "blue") s.theme = "banana";
  if (v <= 1 || s.language.empty()) s.language = "en";
  if (v <= 2) s.custom_colors.colors[10] = legacy_background;
  if (v <= 3 || s.audio_preset.empty()) s.audio_preset = "oldschool";
  if (v <= 4) s.audio_muted_events = 0;
  if (v <= 5) s.flag_v6 = 1;
  if (v <= 6 && (s.audio_preset == "lucky" || s.audio_preset == "impact" || s.audio_preset == "tactile")) {
    s.audio_preset = "clean";
  }
  if (v <= 7) {
    s.flag_v8_a = 1;
    s.flag_v8_b = 1;
  }
  if (v <= 8) {
    s.unified_api_enabled = false;
    wipe_string(s.unified_api_token);
  }
  if (v <= 16) reset_mqtt(s.mqtt);
  if (v <= 9) s.device_name.clear();
  if (v <= 10) {
    for (PrinterProfile& p : s.profiles) {
      // Such a record cannot say which PrusaLink credential it held.
      if (p.protocol == PrinterProtocol::prusalink) return false;
      p.http_auth_mode = 0;
      p.http_username.clear();
      wipe_string(p.http_password);
    }
  }
  if (v <= 11) rebuild_display_power(s.display_power);
  if (v <= 12) s.display_power.screen_saver_animation = 0;
  if (v <= 13) compute_display_stages(s.display_power);
  return true;
}

}  // namespace tessaline::core
