// An incoming PUBLISH read as the sessions act on it: the flags always, the
// topic and payload only where they lie inside the packet.
#include "desktop/net/mqtt/mqtt_publish_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// The fixed header and length bytes, then the rest as text.
std::string packet(std::initializer_list<unsigned char> head, std::string_view rest = {}) {
  std::string out(head.begin(), head.end());
  // A literal passed as rest ends at its first zero byte, so identifiers and other bytes with
  // zeros belong in head. That is why some cases spell out their topic there.
  out.append(rest);
  return out;
}

// The view is all or nothing for the texts: a QoS 1 packet cut off inside its identifier has a
// topic that could be read, yet both topic and payload stay empty. The flags come from the first
// byte alone, so 0x31 reports retain even when the lengths make no sense.
TEST(MqttPublishReader, FlagsTopicAndPayload) {
  struct Case {
    const char* name;
    std::string packet;
    unsigned qos;
    bool retain;
    // True when both topic and payload were found; an empty payload still counts as found.
    bool readable;
    const char* topic;
    const char* payload;
  };
  const Case cases[] = {
      {"QoS 0", packet({0x30, 0x07, 0x00, 0x03}, "t/1hi"), 0, false, true, "t/1", "hi"},
      {"retained", packet({0x31, 0x07, 0x00, 0x03}, "t/1hi"), 0, true, true, "t/1", "hi"},
      {"QoS 1 skips the identifier", packet({0x32, 0x09, 0x00, 0x03, 't', '/', '1', 0x00, 0x05}, "hi"), 1, false,
       true, "t/1", "hi"},
      {"QoS 2", packet({0x34, 0x06, 0x00, 0x01, 't', 0x00, 0x05, 'x'}), 2, false, true, "t", "x"},
      {"an empty payload", packet({0x30, 0x03, 0x00, 0x01}, "t"), 0, false, true, "t", ""},
      // The flags are read even where the rest is not: a session refuses a
      // QoS 1 message, or passes over a retained one, before it looks further.
      {"a retained topic longer than the packet", packet({0x31, 0x05, 0x00, 0x09}, "abc"), 0, true, false, "", ""},
      {"QoS 1 without room for its identifier", packet({0x32, 0x04, 0x00, 0x01, 't', 0x00}), 1, false, false, "",
       ""},
      {"bytes shorter than the packet declares", packet({0x30, 0x09, 0x00, 0x03}, "t/1hi"), 0, false, false, "",
       ""},
      {"no bytes at all", "", 0, false, false, "", ""},
  };
  for (const Case& c : cases) {
    const desktop::MqttPublishView view = desktop::mqtt_read_publish(c.packet);
    EXPECT_EQ(view.qos, c.qos) << c.name;
    EXPECT_EQ(view.retain, c.retain) << c.name;
    EXPECT_EQ(view.readable, c.readable) << c.name;
    EXPECT_EQ(view.topic, c.topic) << c.name;
    EXPECT_EQ(view.payload, c.payload) << c.name;
  }
}

// The topic begins after the type byte, the length byte and two bytes of topic length, so at 4,
// and the payload follows the one-byte topic at 5. Nothing is copied, so the packet must outlive
// the view.
TEST(MqttPublishReader, ViewsPointIntoThePacket) {
  const std::string bytes = packet({0x30, 0x05, 0x00, 0x01}, "tab");
  const desktop::MqttPublishView view = desktop::mqtt_read_publish(bytes);
  ASSERT_TRUE(view.readable);
  EXPECT_EQ(view.topic.data(), bytes.data() + 4);
  EXPECT_EQ(view.payload.data(), bytes.data() + 5);
}

// The order of the checks shows where two reasons meet. QoS comes before retain, so a retained
// message at QoS 1 is refused, not ignored. Retain comes before readability, so a retained message
// with a broken topic is ignored and does not count against the session. After that, an unreadable
// message or a payload above the limit is refused.
TEST(MqttPublishReader, AQos0SessionTakesOnlyFreshReadableNews) {
  using desktop::MqttNews;
  struct Case {
    const char* name;
    std::string packet;
    MqttNews news;
  };
  const Case cases[] = {
      {"fresh", packet({0x30, 0x07, 0x00, 0x03}, "t/1hi"), MqttNews::take},
      {"an empty payload", packet({0x30, 0x03, 0x00, 0x01}, "t"), MqttNews::take},
      {"a payload at the limit", packet({0x30, 0x07, 0x00, 0x01}, "tabcd"), MqttNews::take},
      {"a payload above the limit", packet({0x30, 0x08, 0x00, 0x01}, "tabcde"), MqttNews::refuse},
      {"retained", packet({0x31, 0x07, 0x00, 0x03}, "t/1hi"), MqttNews::ignore},
      {"retained and unreadable", packet({0x31, 0x05, 0x00, 0x09}, "abc"), MqttNews::ignore},
      {"retained at QoS 1", packet({0x33, 0x09, 0x00, 0x03, 't', '/', '1', 0x00, 0x05}, "hi"), MqttNews::refuse},
      {"QoS 1", packet({0x32, 0x09, 0x00, 0x03, 't', '/', '1', 0x00, 0x05}, "hi"), MqttNews::refuse},
      {"QoS 2", packet({0x34, 0x06, 0x00, 0x01, 't', 0x00, 0x05, 'x'}), MqttNews::refuse},
      {"a topic longer than the packet", packet({0x30, 0x05, 0x00, 0x09}, "abc"), MqttNews::refuse},
  };
  for (const Case& c : cases) {
    // The limit of 4 counts the payload alone: "tabcd" is topic t with four bytes and is taken,
    // while "tabcde" has five and is refused.
    EXPECT_EQ(desktop::mqtt_qos0_news(desktop::mqtt_read_publish(c.packet), 4), c.news) << c.name;
  }
}

}  // namespace
