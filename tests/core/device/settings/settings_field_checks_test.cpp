#include <gtest/gtest.h>

#include <string>

#include "core/device/settings/settings_field_checks.h"

using namespace tessaline::core;

namespace {

const std::string id_a = "0123456789abcdef0123456789abcdef";
const std::string id_b = "0123456789abcdef0123456789abcdf0";
const std::string id_c = "f123456789abcdef0123456789abcdef";

const char* const certificate =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

MqttSettings broker(bool enabled, const char* host) {
  MqttSettings m;
  m.enabled = enabled;
  m.host = host;
  m.port = 1883;
  return m;
}

}  // namespace

TEST(SettingsFieldChecks, AudioPresets) {
  for (const char* p : {"soft", "scifi", "clean", "modern", "arcade", "oldschool"}) {
    EXPECT_TRUE(supported_audio_preset(p)) << p;
  }
  for (const char* p : {"Soft", "lucky", "", "oldschool "}) EXPECT_FALSE(supported_audio_preset(p)) << p;
}

TEST(SettingsFieldChecks, UnifiedApiToken) {
  const std::string digits(64, 'a');
  struct Case {
    std::string token;
    bool valid;
  } cases[] = {
      {"qv_" + digits, true},
      {"qv_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"QV_" + digits, false},
      {"qv-" + digits, false},
      {"qv_" + std::string(63, 'a'), false},
      {"qv_" + std::string(65, 'a'), false},
      {"qv_" + std::string(63, 'a') + "A", false},
      {"qv_" + std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_unified_api_token(c.token), c.valid) << c.token;
}

TEST(SettingsFieldChecks, MqttSettings) {
  struct Case {
    const char* what;
    MqttSettings mqtt;
    bool valid;
  } cases[] = {
      {"disabled, no host", broker(false, ""), true},
      {"enabled, no host", broker(true, ""), false},
      {"enabled, local address", broker(true, "192.168.1.10"), true},
      {"enabled, local name", broker(true, "broker.local"), true},
      {"disabled host still checked", broker(false, "mqtt.example.com"), false},
      {"public address", broker(true, "8.8.8.8"), false},
      {"port in the host", broker(true, "192.168.1.10:1883"), false},
      {"scheme", broker(true, "mqtt//192.168.1.10"), false},
      {"user part", broker(true, "u@192.168.1.10"), false},
      {"query", broker(true, "broker.local?x"), false},
      {"fragment", broker(true, "broker.local#x"), false},
      {"host of 254 bytes", broker(true, std::string(254, 'a').c_str()), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_mqtt_settings(c.mqtt), c.valid) << c.what;

  MqttSettings port_zero = broker(false, "");
  port_zero.port = 0;
  EXPECT_FALSE(valid_mqtt_settings(port_zero));

  struct Change {
    const char* what;
    void (*apply)(MqttSettings&);
    bool valid;
  } changes[] = {
      {"user of 64", [](MqttSettings& m) { m.username = std::string(64, 'u'); }, true},
      {"user of 65", [](MqttSettings& m) { m.username = std::string(65, 'u'); }, false},
      {"password of 128", [](MqttSettings& m) { m.password = std::string(128, 'p'); }, true},
      {"password of 129", [](MqttSettings& m) { m.password = std::string(129, 'p'); }, false},
      {"NUL in the password", [](MqttSettings& m) { m.password = std::string("a\0b", 3); }, false},
      {"NUL in the user", [](MqttSettings& m) { m.username = std::string("a\0b", 3); }, false},
      {"certificate", [](MqttSettings& m) { m.ca_certificate = certificate; }, true},
      {"certificate without end", [](MqttSettings& m) { m.ca_certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n"; },
       false},
      {"key instead of certificate",
       [](MqttSettings& m) { m.ca_certificate = "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END CERTIFICATE-----\n"; },
       false},
      {"text before the certificate", [](MqttSettings& m) { m.ca_certificate = std::string(" ") + certificate; },
       false},
      {"certificate of 4097 bytes",
       [](MqttSettings& m) {
         m.ca_certificate = certificate;
         m.ca_certificate.insert(30, 4097 - m.ca_certificate.size(), 'A');
       },
       false},
  };
  for (const Change& c : changes) {
    MqttSettings m = broker(true, "192.168.1.10");
    c.apply(m);
    EXPECT_EQ(valid_mqtt_settings(m), c.valid) << c.what;
  }
}

TEST(SettingsFieldChecks, MoonrakerIdentity) {
  struct Case {
    std::string identity;
    bool valid;
  } cases[] = {
      {id_a, true},
      {"mr:" + id_a, true},
      {"mp:" + id_a, true},
      {"MR:" + id_a, false},
      {"mx:" + id_a, false},
      {"mr:" + id_a + "0", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {id_a.substr(1), false},
      {"mh:" + id_a, true},
      {"mh:" + id_a + "," + id_b, true},
      {"mh:" + id_a + "," + id_b + "," + id_c, true},
      {"mh:" + id_b + "," + id_a, false},
      {"mh:" + id_a + "," + id_a, false},
      {"mh:" + id_a + ",", false},
      {"mh:," + id_a, false},
      {"mh:", false},
      {"mh", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_moonraker_identity(c.identity), c.valid) << c.identity;

  // Up to eight ascending ids.
  std::string eight = "mh:";
  for (char last = '0'; last < '8'; ++last) {
    if (last != '0') eight += ",";
    eight += id_a.substr(0, 31) + last;
  }
  EXPECT_TRUE(valid_moonraker_identity(eight));
  EXPECT_FALSE(valid_moonraker_identity(eight + "," + id_a.substr(0, 31) + "9"));
}
