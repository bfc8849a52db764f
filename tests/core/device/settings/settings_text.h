#pragma once
// Every member of a settings record as one line of text, so tests can
// compare whole records and show what differs.
#include <array>
#include <sstream>
#include <string>

#include "core/device/settings/device_settings.h"

namespace tessaline::core::test {

inline std::string settings_text(const DeviceSettings& s) {
  std::ostringstream o;
  const auto pair = [&](const char* key, const std::array<std::uint32_t, 2>& v) {
    o << key << "=" << v[0] << "/" << v[1] << "\n";
  };
  o << "device_name=" << s.device_name << "\nwifi_name=" << s.wifi_name << "\nwifi_password=" << s.wifi_password
    << "\n";
  for (const PrinterProfile& p : s.profiles) {
    o << "profile id=" << p.id << " protocol=" << int(p.protocol) << " display_name=" << p.display_name
      << " endpoint=" << p.endpoint << " api_key=" << p.api_key << " serial=" << p.serial
      << " access_code=" << p.access_code << " manufacturer=" << p.manufacturer << " model=" << p.model
      << " brand=" << p.brand << " http_auth_mode=" << int(p.http_auth_mode) << " http_username=" << p.http_username
      << " http_password=" << p.http_password << " network_identity=" << p.network_identity
      << " driver_module=" << p.driver_module << "\n";
  }
  o << "selected_profile=" << s.selected_profile << "\nflag_v24=" << int(s.flag_v24)
    << "\nbrightness_percent=" << int(s.brightness_percent) << "\nflag_v6=" << int(s.flag_v6)
    << "\nflag_v8_a=" << int(s.flag_v8_a) << "\nflag_v8_b=" << int(s.flag_v8_b) << "\nflag_v23=" << int(s.flag_v23)
    << "\ntheme=" << s.theme << "\ncustom_colors=";
  for (const std::uint32_t c : s.custom_colors.colors) o << std::hex << c << std::dec << ",";
  o << "\ntimezone=" << s.timezone << "\nlanguage=" << s.language << "\nrotation=" << s.rotation
    << "\nlast_auto_rotation=" << s.last_auto_rotation << "\nspare_a=" << int(s.spare_a)
    << "\naudio_volume_percent=" << int(s.audio_volume_percent) << "\naudio_preset=" << s.audio_preset
    << "\naudio_muted_events=" << s.audio_muted_events
    << "\ninactive_printer_poll_interval_s=" << s.inactive_printer_poll_interval_s
    << "\nprinter_view=" << s.printer_view << "\ncamera_mode=" << s.camera_mode
    << "\ncamera_snapshot_fps=" << int(s.camera_snapshot_fps) << "\nflag_v20=" << int(s.flag_v20)
    << "\nflag_v21=" << int(s.flag_v21) << "\nflag_v15=" << int(s.flag_v15)
    << "\nvoice_wake_word=" << s.voice_wake_word << "\nunified_api_enabled=" << s.unified_api_enabled
    << "\nunified_api_token=" << s.unified_api_token << "\n";
  const MqttSettings& m = s.mqtt;
  o << "mqtt enabled=" << m.enabled << " flag_a=" << int(m.flag_a) << " flag_b=" << int(m.flag_b)
    << " host=" << m.host << " port=" << m.port << " username=" << m.username << " password=" << m.password
    << " ca_certificate=" << m.ca_certificate << "\n";
  const DisplayPowerSettings& d = s.display_power;
  pair("stage1_delay_s", d.stage1_delay_s);
  pair("stage2_delay_s", d.stage2_delay_s);
  pair("stage3_delay_s", d.stage3_delay_s);
  o << "old_stage1_enabled=" << int(d.old_stage1_enabled) << "\ndim_brightness_percent="
    << int(d.dim_brightness_percent) << "\nscreen_saver_animation=" << int(d.screen_saver_animation)
    << "\nold_stage3_enabled=" << int(d.old_stage3_enabled) << "\n";
  pair("old_stage1_s", d.old_stage1_s);
  pair("old_stage2_s", d.old_stage2_s);
  pair("old_stage3_s", d.old_stage3_s);
  o << "power flag_a=" << int(d.flag_a) << " flag_b=" << int(d.flag_b) << " spare_b=" << int(d.spare_b)
    << " flag_v12=" << int(d.flag_v12) << " percent_a=" << int(d.percent_a) << " percent_b=" << int(d.percent_b)
    << " auto_shutdown_s=" << d.auto_shutdown_s << "\n";
  return o.str();
}

}  // namespace tessaline::core::test
