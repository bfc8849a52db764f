#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/device/settings/settings_migration.h"
#include "settings_text.h"

using namespace tessaline::core;
using tessaline::core::test::settings_text;

namespace {

// A record with every member set away from what any migration step writes,
// so each step's effect shows.
DeviceSettings stored_record() {
  DeviceSettings s;
  s.device_name = "Shelf";
  s.wifi_password = "wifi secret";
  PrinterProfile moonraker;
  moonraker.id = 1;
  moonraker.protocol = PrinterProtocol::moonraker;
  moonraker.http_auth_mode = 1;
  moonraker.http_username = "user";
  moonraker.http_password = "password";
  moonraker.network_identity = "mac:0a1b2c3d4e5f";
  s.profiles.push_back(moonraker);
  s.flag_v24 = 0;
  s.flag_v6 = 0;
  s.flag_v8_a = 0;
  s.flag_v8_b = 0;
  s.flag_v23 = 1;
  s.theme = "ice";
  s.custom_colors.colors[10] = 0x123456;
  s.language = "de";
  s.audio_preset = "lucky";
  s.audio_muted_events = 0x21;
  s.printer_view = "tiles";
  s.flag_v20 = 1;
  s.flag_v21 = 1;
  s.flag_v15 = 1;
  s.voice_wake_word = "hi_esp";
  s.unified_api_enabled = true;
  s.unified_api_token = "qv_" + std::string(64, 'a');
  s.mqtt.enabled = true;
  s.mqtt.flag_a = s.mqtt.flag_b = 1;
  s.mqtt.host = "192.168.1.10";
  s.mqtt.port = 8883;
  s.mqtt.username = "mqtt-user";
  s.mqtt.password = "mqtt secret";
  s.mqtt.ca_certificate = "-----BEGIN CERTIFICATE-----";
  s.display_power.screen_saver_animation = 3;
  s.display_power.stage1_delay_s = {11, 12};
  s.display_power.stage2_delay_s = {13, 14};
  s.display_power.stage3_delay_s = {15, 16};
  s.display_power.percent_a = s.display_power.percent_b = 50;
  s.display_power.auto_shutdown_s = 3600;
  return s;
}

struct Stages {
  std::uint32_t first, second, third;
};

// Migrates pre-version-14 stage times and gives the delays of variant 0
// (variant 1 is set alike and must agree).
Stages migrated_stages(std::uint8_t version, std::uint8_t first_enabled, std::uint32_t first,
                       std::uint32_t second, std::uint8_t third_enabled, std::uint32_t third) {
  DeviceSettings s;
  DisplayPowerSettings& p = s.display_power;
  p.old_stage1_enabled = first_enabled;
  p.old_stage3_enabled = third_enabled;
  p.old_stage1_s = {first, first};
  p.old_stage2_s = {second, second};
  p.old_stage3_s = {third, third};
  EXPECT_TRUE(migrate_settings(version, s));
  EXPECT_EQ(p.stage1_delay_s[0], p.stage1_delay_s[1]);
  EXPECT_EQ(p.stage2_delay_s[0], p.stage2_delay_s[1]);
  EXPECT_EQ(p.stage3_delay_s[0], p.stage3_delay_s[1]);
  return {p.stage1_delay_s[0], p.stage2_delay_s[0], p.stage3_delay_s[0]};
}

}  // namespace

TEST(MigrateSettings, CurrentVersionOnlyMendsThemeLanguageAndPreset) {
  DeviceSettings s = stored_record();
  s.theme = "blue";
  s.language.clear();
  s.audio_preset.clear();
  DeviceSettings expected = s;
  expected.theme = "banana";
  expected.language = "en";
  expected.audio_preset = "oldschool";
  EXPECT_TRUE(migrate_settings(24, s));
  EXPECT_EQ(settings_text(s), settings_text(expected));

  DeviceSettings kept = stored_record();
  EXPECT_TRUE(migrate_settings(24, kept));
  EXPECT_EQ(settings_text(kept), settings_text(stored_record()));
}

TEST(MigrateSettings, FutureVersionChangesNothing) {
  for (const std::uint8_t version : {std::uint8_t{25}, std::uint8_t{255}}) {
    DeviceSettings s = stored_record();
    s.theme = "blue";
    s.language.clear();
    const std::string before = settings_text(s);
    EXPECT_FALSE(migrate_settings(version, s));
    EXPECT_EQ(settings_text(s), before);
  }
}

TEST(MigrateSettings, EachStepFromItsVersionDown) {
  struct Step {
    const char* what;
    std::uint8_t last_version;  // the newest stored version the step applies to
    bool (*applied)(const DeviceSettings&);
  } steps[] = {
      {"flag_v24 set", 23, [](const DeviceSettings& s) { return s.flag_v24 == 1; }},
      {"flag_v23 cleared", 22, [](const DeviceSettings& s) { return s.flag_v23 == 0; }},
      {"wake word", 21, [](const DeviceSettings& s) { return s.voice_wake_word == "hey_tessaline"; }},
      {"flag_v21 cleared", 20, [](const DeviceSettings& s) { return s.flag_v21 == 0; }},
      {"flag_v20 cleared", 19, [](const DeviceSettings& s) { return s.flag_v20 == 0; }},
      {"printer view", 18, [](const DeviceSettings& s) { return s.printer_view == "list"; }},
      {"network identities", 17, [](const DeviceSettings& s) { return s.profiles[0].network_identity.empty(); }},
      {"MQTT reset", 16,
       [](const DeviceSettings& s) {
         const MqttSettings& m = s.mqtt;
         return !m.enabled && m.flag_a == 0 && m.flag_b == 0 && m.host.empty() && m.port == 1883 &&
                m.username.empty() && m.password.empty() && m.ca_certificate.empty();
       }},
      {"flag_v15 cleared", 14, [](const DeviceSettings& s) { return s.flag_v15 == 0; }},
      {"stage delays", 13, [](const DeviceSettings& s) { return s.display_power.stage1_delay_s[0] != 11; }},
      {"screen saver animation", 12,
       [](const DeviceSettings& s) { return s.display_power.screen_saver_animation == 0; }},
      {"display power rebuild", 11,
       [](const DeviceSettings& s) {
         const DisplayPowerSettings& p = s.display_power;
         return p.flag_v12 == 1 && p.percent_a == 100 && p.percent_b == 100 && p.auto_shutdown_s == 0;
       }},
      {"HTTP credentials", 10,
       [](const DeviceSettings& s) {
         const PrinterProfile& p = s.profiles[0];
         return p.http_auth_mode == 0 && p.http_username.empty() && p.http_password.empty();
       }},
      {"device name", 9, [](const DeviceSettings& s) { return s.device_name.empty(); }},
      {"unified API token", 8,
       [](const DeviceSettings& s) { return !s.unified_api_enabled && s.unified_api_token.empty(); }},
      {"flag_v8 pair", 7, [](const DeviceSettings& s) { return s.flag_v8_a == 1 && s.flag_v8_b == 1; }},
      {"retired preset", 6, [](const DeviceSettings& s) { return s.audio_preset == "clean"; }},
      {"flag_v6 set", 5, [](const DeviceSettings& s) { return s.flag_v6 == 1; }},
      {"muted events", 4, [](const DeviceSettings& s) { return s.audio_muted_events == 0; }},
      {"preset reset", 3, [](const DeviceSettings& s) { return s.audio_preset == "oldschool"; }},
      {"custom background", 2, [](const DeviceSettings& s) { return s.custom_colors.colors[10] == 0x050807u; }},
      {"language", 1, [](const DeviceSettings& s) { return s.language == "en"; }},
  };
  for (const Step& step : steps) {
    DeviceSettings at = stored_record();
    EXPECT_TRUE(migrate_settings(step.last_version, at)) << step.what;
    EXPECT_TRUE(step.applied(at)) << step.what << " at version " << int(step.last_version);
    DeviceSettings above = stored_record();
    EXPECT_TRUE(migrate_settings(static_cast<std::uint8_t>(step.last_version + 1), above)) << step.what;
    EXPECT_FALSE(step.applied(above)) << step.what << " at version " << step.last_version + 1;
  }
  DeviceSettings oldest = stored_record();
  EXPECT_TRUE(migrate_settings(0, oldest));
  for (const Step& step : steps) {
    // At version 3 and below the preset is already "oldschool": nothing is
    // left to retire.
    if (std::string_view(step.what) == "retired preset") continue;
    EXPECT_TRUE(step.applied(oldest)) << step.what << " at version 0";
  }
}

TEST(MigrateSettings, SoundPresets) {
  struct Case {
    std::uint8_t version;
    const char* stored;
    const char* migrated;
  } cases[] = {
      {3, "impact", "oldschool"}, {5, "lucky", "clean"},     {6, "tactile", "clean"}, {7, "lucky", "lucky"},
      {24, "", "oldschool"},      {6, "arcade", "arcade"}, {24, "impact", "impact"},
  };
  for (const Case& c : cases) {
    DeviceSettings s = stored_record();
    s.audio_preset = c.stored;
    EXPECT_TRUE(migrate_settings(c.version, s));
    EXPECT_EQ(s.audio_preset, c.migrated) << int(c.version) << " " << c.stored;
  }
}

TEST(MigrateSettings, PrusaLinkProfileStopsAnOldRecordPartWay) {
  DeviceSettings s = stored_record();
  PrinterProfile prusa;
  prusa.id = 2;
  prusa.protocol = PrinterProtocol::prusalink;
  prusa.http_username = "maker";
  s.profiles.push_back(prusa);
  EXPECT_FALSE(migrate_settings(10, s));
  EXPECT_TRUE(s.profiles[0].http_username.empty());  // the profile before it is migrated
  EXPECT_EQ(s.profiles[1].http_username, "maker");
  EXPECT_TRUE(s.mqtt.host.empty());
  EXPECT_EQ(s.mqtt.port, 1883);
  EXPECT_EQ(s.display_power.flag_v12, 0);  // later steps never ran
  EXPECT_EQ(s.display_power.screen_saver_animation, 3);

  DeviceSettings newer = stored_record();
  newer.profiles.push_back(prusa);
  EXPECT_TRUE(migrate_settings(11, newer));
  EXPECT_EQ(newer.profiles[1].http_username, "maker");
}

TEST(MigrateSettings, DisplayStagesFromOldTimes) {
  constexpr std::uint32_t never = DisplayPowerSettings::never;
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* what;
    std::uint8_t version;
    std::uint8_t first_enabled;
    std::uint32_t first, second;
    std::uint8_t third_enabled;
    std::uint32_t third;
    Stages stages;
  } cases[] = {
      {"rebuild drops the second", 11, 1, 60, 200, 1, 300, {60, 240, 0}},
      {"nothing enabled", 11, 0, 60, 200, 0, 300, {0, 60, 120}},
      {"third moved after the first", 11, 1, 120, 0, 1, 90, {120, 10, 0}},
      {"third equal to the first", 11, 1, 120, 0, 1, 120, {120, 10, 0}},
      {"second kept without rebuild", 13, 1, 60, 200, 0, 0, {60, 140, never}},
      {"second before the first", 13, 1, 300, 200, 0, 0, {200, 0, never}},
      {"third before the second", 13, 0, 0, 200, 1, 100, {100, 0, 0}},
      {"all three", 13, 1, 60, 200, 1, 500, {60, 140, 300}},
      // The third stage is moved ten seconds after the first without
      // wrapping past the top of the range.
      {"first at the top of the range", 11, 1, top - 5, 0, 1, 5, {top - 5, 5, 0}},
  };
  for (const Case& c : cases) {
    const Stages s = migrated_stages(c.version, c.first_enabled, c.first, c.second, c.third_enabled, c.third);
    EXPECT_EQ(s.first, c.stages.first) << c.what;
    EXPECT_EQ(s.second, c.stages.second) << c.what;
    EXPECT_EQ(s.third, c.stages.third) << c.what;
  }
}

TEST(MigrateSettings, DisplayStageVariantsAndFlags) {
  DeviceSettings s;
  DisplayPowerSettings& p = s.display_power;
  p.old_stage1_enabled = 1;
  p.old_stage1_s = {60, 0};
  p.old_stage2_s = {200, 0};
  p.flag_a = 1;
  p.flag_b = 0;
  EXPECT_TRUE(migrate_settings(13, s));
  EXPECT_EQ(p.stage1_delay_s[0], 60u);
  EXPECT_EQ(p.stage2_delay_s[0], 140u);
  EXPECT_EQ(p.stage1_delay_s[1], 0u);
  EXPECT_EQ(p.stage2_delay_s[1], 60u);
  EXPECT_EQ(p.stage3_delay_s[1], 120u);
  EXPECT_EQ(p.flag_a, 0);
  EXPECT_EQ(p.flag_b, 0);

  DeviceSettings rebuilt;
  rebuilt.display_power.flag_a = 1;
  EXPECT_TRUE(migrate_settings(11, rebuilt));
  EXPECT_EQ(rebuilt.display_power.flag_a, 1);  // the rebuild copies a into b first
  EXPECT_EQ(rebuilt.display_power.flag_b, 1);

  DeviceSettings top;
  top.display_power.old_stage1_enabled = 1;
  top.display_power.old_stage3_enabled = 1;
  top.display_power.old_stage1_s = {std::numeric_limits<std::uint32_t>::max(), 4294967285u};
  top.display_power.old_stage3_s = {1, 1};
  EXPECT_TRUE(migrate_settings(11, top));
  EXPECT_EQ(top.display_power.old_stage3_s[0], std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(top.display_power.old_stage3_s[1], std::numeric_limits<std::uint32_t>::max());
}
