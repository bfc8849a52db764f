// Cutting whole packets from received bytes, whatever pieces they came in.
#include "desktop/net/mqtt/mqtt_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::MqttFrameStatus;

// Keeps the zero bytes that a string literal would end at.
std::string raw(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

// The two failures ask for opposite reactions: need_more can be cured by reading on, malformed
// cannot. Four length bytes that all announce another are enough for malformed, as no fifth is
// allowed. The size is 0 unless a whole packet is there to cut off.
TEST(MqttFraming, FrontPacketOrWhatIsMissing) {
  struct Case {
    const char* name;
    std::string buffered;
    MqttFrameStatus status;
    std::size_t size;
  };
  const Case cases[] = {
      {"nothing", "", MqttFrameStatus::need_more, 0},
      {"a type byte alone", raw({0x20}), MqttFrameStatus::need_more, 0},
      {"a CONNACK short of a byte", raw({0x20, 0x02, 0x00}), MqttFrameStatus::need_more, 0},
      {"a whole CONNACK", raw({0x20, 0x02, 0x00, 0x00}), MqttFrameStatus::packet, 4},
      {"a header alone is a packet", raw({0xd0, 0x00}), MqttFrameStatus::packet, 2},
      {"two packets: the first", raw({0xd0, 0x00, 0x20, 0x02, 0x00, 0x00}), MqttFrameStatus::packet, 2},
      {"a length field still arriving", raw({0x30, 0x80, 0x80, 0x80}), MqttFrameStatus::need_more, 0},
      {"a length field of five bytes", raw({0x30, 0x80, 0x80, 0x80, 0x80}), MqttFrameStatus::malformed, 0},
      // 40000 = 0x40 + 0x38 * 128 + 2 * 128 * 128: refused on its header.
      {"a packet above the cap", raw({0x30, 0xc0, 0xb8, 0x02}), MqttFrameStatus::malformed, 0},
      {"a packet of exactly the cap", raw({0x30, 0xa4, 0x81, 0x02}), MqttFrameStatus::need_more, 0},
  };
  for (const Case& c : cases) {
    // The cap of 32936 is met exactly by a4 81 02: 36 + 1 * 128 + 2 * 16384 is 32932, and four
    // header bytes make 32936. So that packet is waited for.
    const desktop::MqttFrame frame = desktop::mqtt_frame(c.buffered, 32936);
    EXPECT_EQ(frame.status, c.status) << c.name;
    EXPECT_EQ(frame.size, c.size) << c.name;
  }
}

// The packet is 2 + 127 = 129 bytes. With a cap of 128 it is refused although its remaining length
// alone would fit, and the last check shows that the two header bytes suffice for that.
TEST(MqttFraming, CapCountsTheWholePacket) {
  std::string packet = raw({0x30, 0x7f});
  packet.append(127, 'x');
  EXPECT_EQ(desktop::mqtt_frame(packet, 129).status, MqttFrameStatus::packet);
  EXPECT_EQ(desktop::mqtt_frame(packet, 128).status, MqttFrameStatus::malformed);
  EXPECT_EQ(desktop::mqtt_frame(packet.substr(0, 2), 128).status, MqttFrameStatus::malformed) << "on its header";
}

}  // namespace
