// CONNACK and SUBACK read exactly as a clean QoS 0 session expects them.
#include "desktop/net/mqtt/mqtt_acks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The packets hold zero bytes, and a std::string made from a plain literal would end at the first
// one, so the bytes come as a braced list with their count. The element type is unsigned char so
// that values such as 0x90 need no cast.
std::string raw(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

// A broker that answers with a refusal still yields a code: 0x05 comes back as 5. Bytes that are
// not the exact four-byte CONNACK of a clean session yield nullopt instead, so a caller cannot
// mistake them for code 0.
TEST(MqttAcks, ConnackReturnCode) {
  struct Case {
    const char* name;
    std::string packet;
    // Empty means there is no code to act on, which is different from the value 0, the accepted
    // login.
    std::optional<std::uint8_t> code;
  };
  const Case cases[] = {
      {"accepted", raw({0x20, 0x02, 0x00, 0x00}), 0},
      {"identifier rejected", raw({0x20, 0x02, 0x00, 0x02}), 2},
      {"not authorized", raw({0x20, 0x02, 0x00, 0x05}), 5},
      {"a session present on a clean session", raw({0x20, 0x02, 0x01, 0x00}), std::nullopt},
      {"a longer remaining length", raw({0x20, 0x03, 0x00, 0x00, 0x00}), std::nullopt},
      {"cut short", raw({0x20, 0x02, 0x00}), std::nullopt},
      {"another type", raw({0x90, 0x02, 0x00, 0x00}), std::nullopt},
      {"reserved flags set", raw({0x21, 0x02, 0x00, 0x00}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::mqtt_connack_code(c.packet), c.code) << c.name;
}

// Codes 4 and 5 are the ones that blame the login; other codes, and bytes that do not read as a
// CONNACK, end as a plain refusal. The shape of the packet counts before its code: 20 02 01 05
// carries code 5, but its session present bit makes it refused, not login_refused.
TEST(MqttAcks, ConnackOutcomeSeparatesARefusedLogin) {
  using desktop::MqttConnack;
  struct Case {
    const char* name;
    std::string packet;
    MqttConnack outcome;
  };
  const Case cases[] = {
      {"accepted", raw({0x20, 0x02, 0x00, 0x00}), MqttConnack::accepted},
      {"bad user name or password", raw({0x20, 0x02, 0x00, 0x04}), MqttConnack::login_refused},
      {"not authorized", raw({0x20, 0x02, 0x00, 0x05}), MqttConnack::login_refused},
      {"unacceptable protocol version", raw({0x20, 0x02, 0x00, 0x01}), MqttConnack::refused},
      {"server unavailable", raw({0x20, 0x02, 0x00, 0x03}), MqttConnack::refused},
      {"an unknown code", raw({0x20, 0x02, 0x00, 0x06}), MqttConnack::refused},
      {"a refused login with a session present", raw({0x20, 0x02, 0x01, 0x05}), MqttConnack::refused},
      {"a SUBACK", raw({0x90, 0x03, 0x00, 0x01, 0x00}), MqttConnack::refused},
      {"no bytes", "", MqttConnack::refused},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::mqtt_connack_outcome(c.packet), c.outcome) << c.name;
}

// The remaining length of a matching answer is two identifier bytes plus one code per filter, so
// three filters need 2 + 3 = 5. One code other than 0 spoils the whole answer, whether it grants
// QoS 1 or refuses with 0x80.
TEST(MqttAcks, SubackMustGrantQos0ToEveryFilter) {
  struct Case {
    const char* name;
    std::string packet;
    bool granted;
  };
  const Case cases[] = {
      {"three filters granted", raw({0x90, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00}), true},
      {"another identifier", raw({0x90, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00}), false},
      {"QoS 1 for one filter", raw({0x90, 0x05, 0x00, 0x07, 0x00, 0x01, 0x00}), false},
      {"a refused filter", raw({0x90, 0x05, 0x00, 0x07, 0x80, 0x00, 0x00}), false},
      {"two codes for three filters", raw({0x90, 0x04, 0x00, 0x07, 0x00, 0x00}), false},
      {"four codes for three filters", raw({0x90, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}), false},
      {"a length that lies", raw({0x90, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00}), false},
      {"another type", raw({0xb0, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00}), false},
  };
  // The 7 is the identifier the SUBSCRIBE went out with and the 3 its number of filters; all the
  // cases are judged against this one request.
  for (const Case& c : cases) EXPECT_EQ(desktop::mqtt_suback_grants_qos0(c.packet, 7, 3), c.granted) << c.name;
}

}  // namespace
