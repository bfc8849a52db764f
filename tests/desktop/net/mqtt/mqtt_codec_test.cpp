// The MQTT codec against the packet layouts of MQTT 3.1.1: every builder's
// bytes, and every reader kept to the bytes of the packet it is given.
#include "desktop/net/mqtt/mqtt_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using desktop::mqtt_codec_state;
using desktop::mqtt_connect_params;
using desktop::mqtt_message;
using desktop::mqtt_topic_filter;

// "10 2f 00 04 'MQTT'": hex bytes with quoted text in between.
std::string bytes(std::string_view text) {
  std::string out;
  // No step in the loop header, because the branches move on by different amounts: one for a
  // space, two for a hex pair, and past the closing quote for text.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      // A quote must have its partner. Without one, find() gives npos, end + 1 wraps to 0 and the
      // loop starts over for good. For the same reason quoted text cannot itself hold a quote.
      const std::size_t end = text.find('\'', i + 1);
      out.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // The two digits are cut out first, since stoi would otherwise read on into digits that
      // follow. It throws on text that is not hex, so a typing error in a table fails the test.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// A null message and an empty one mean different things, so null becomes a visible text that
// matches no expected packet. An expected value of "" therefore demands a message of length 0. The
// bytes are copied, so a later build with the same state does not change the result.
std::string built(const mqtt_message* message) {
  return message == nullptr ? std::string("<null>") : std::string(message->data, message->length);
}

// A codec state together with the memory it writes to. The state is set up on this object's own
// buffer, so use it in place: a copy's state would still refer to the buffer of the original.
struct Codec {
  std::array<char, 2048> buffer{};
  mqtt_codec_state state;
  Codec() { desktop::mqtt_codec_init(state, buffer); }
  // A codec that is told of only the first part of the buffer, for the cases that run out of room.
  // The capacity must not exceed the 2048 bytes of the array.
  explicit Codec(std::size_t capacity) { desktop::mqtt_codec_init(state, std::span(buffer).first(capacity)); }
};

// The byte after the protocol level holds the flags. 0xc2 is user name 0x80, password 0x40 and
// clean session 0x02; 0x2e is will retain 0x20, will QoS 1 as 0x08, will 0x04 and clean session
// 0x02. MQTT 3.1.1 allows no password without a user name, hence the empty one that is added.
// Fields follow in fixed order: client id, will topic, will message, user name, password.
TEST(MqttCodec, ConnectPacketsFollowTheFlagsAndFieldOrder) {
  struct Case {
    const char* name;
    mqtt_connect_params params;
    // An empty text stands for parameters the builder refuses, which gives a message of length 0
    // and not a null pointer.
    const char* expected;
  };
  const Case cases[] = {
      {"the CC2 login",
       {.client_id = "qv_0123456789abcdef", .username = "elegoo", .password = "123456", .keepalive = 20},
       "10 2f 00 04 'MQTT' 04 c2 00 14 00 13 'qv_0123456789abcdef' 00 06 'elegoo' 00 06 '123456'"},
      {"a password alone gets an empty user name",
       {.client_id = "c", .password = "pw", .keepalive = 60},
       "10 13 00 04 'MQTT' 04 c2 00 3c 00 01 'c' 00 00 00 02 'pw'"},
      {"a user name alone", {.client_id = "c", .username = "u"}, "10 10 00 04 'MQTT' 04 82 00 00 00 01 'c' 00 01 'u'"},
      {"neither, no clean session", {.client_id = "c", .clean_session = false},
       "10 0d 00 04 'MQTT' 04 00 00 00 00 01 'c'"},
      {"an empty client id", {}, "10 0c 00 04 'MQTT' 04 02 00 00 00 00"},
      {"a will with QoS 1, retained",
       {.client_id = "c", .will_topic = "w", .will_message = "gone", .will_qos = 1, .will_retain = true},
       "10 16 00 04 'MQTT' 04 2e 00 00 00 01 'c' 00 01 'w' 00 04 'gone'"},
      {"will fields without a topic are no will", {.client_id = "c", .will_message = "x", .will_qos = 1},
       "10 0d 00 04 'MQTT' 04 02 00 00 00 01 'c'"},
      {"MQTT 3.1", {.client_id = "c", .protocol_ver = 1}, "10 0f 00 06 'MQIsdp' 03 02 00 00 00 01 'c'"},
      {"an unknown protocol version", {.client_id = "c", .protocol_ver = 3}, ""},
      {"a will QoS above 2", {.client_id = "c", .will_topic = "w", .will_qos = 3}, ""},
  };
  for (const Case& c : cases) {
    // A new codec for each case, so no bytes or identifier carry over from the one before.
    Codec codec;
    EXPECT_EQ(built(desktop::mqtt_msg_connect(codec.state, c.params)), bytes(c.expected)) << c.name;
  }
}

// Remaining length 0x0e is 14: two bytes of identifier, then 2 + 3 + 1 for each of the two
// filters, the last byte being the QoS asked for.
TEST(MqttCodec, SubscribeCarriesAnIdentifierThatWrapsPast65535ToOne) {
  Codec codec;
  const mqtt_topic_filter filters[] = {{"a/b", 0}, {"c/#", 1}};
  // A value none of the calls should give, so an identifier that was not written shows up.
  std::uint16_t id = 99;
  EXPECT_EQ(built(desktop::mqtt_msg_subscribe(codec.state, filters, id)),
            bytes("82 0e 00 01 00 03 'a/b' 00 00 03 'c/#' 01"));
  EXPECT_EQ(id, 1);
  desktop::mqtt_msg_subscribe(codec.state, filters, id);
  EXPECT_EQ(id, 2);

  // Set just below the top so that two builds reach the wrap: 65534 leads to 65535, and the next
  // one skips 0 and gives 1. MQTT reserves 0, and the builders use it to say that a packet has no
  // identifier.
  codec.state.last_message_id = 65534;
  desktop::mqtt_msg_subscribe(codec.state, filters, id);
  EXPECT_EQ(id, 65535);
  EXPECT_EQ(built(desktop::mqtt_msg_subscribe(codec.state, std::span(filters).first(1), id)),
            bytes("82 08 00 01 00 03 'a/b' 00"));
  EXPECT_EQ(id, 1) << "never 0";
}

TEST(MqttCodec, SubscribeRefusesWhatMqttForbids) {
  const std::vector<std::vector<mqtt_topic_filter>> refused = {
      {}, {{"", 0}}, {{"ok", 0}, {"", 0}}, {{"ok", 3}}, {{std::string_view("a\0b", 3), 0}}};
  // The third list has a bad filter behind a good one, so the builder must drop a packet it may
  // already have begun. The last topic is given its length of 3 because a view made from the
  // literal would stop at the NUL and look valid.
  for (const std::vector<mqtt_topic_filter>& filters : refused) {
    Codec codec;
    // Starts at 7 so that an identifier taken by mistake would be seen as 8.
    codec.state.last_message_id = 7;
    std::uint16_t id = 99;
    const mqtt_message* message = desktop::mqtt_msg_subscribe(codec.state, filters, id);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->length, 0u);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(codec.state.last_message_id, 7) << "a refused packet takes no identifier";
  }
}

// In the first byte the QoS sits one bit up from retain: 0x33 is 0x30 with QoS 1 as 0x02 and
// retain as 0x01. An identifier is sent only above QoS 0, so the remaining length grows by two,
// from 7 to 9 for the same topic and payload. Wildcards are for subscriptions and are refused in a
// topic to publish to.
TEST(MqttCodec, PublishPackets) {
  struct Case {
    const char* name;
    std::string_view topic;
    std::string payload;
    std::uint8_t qos;
    bool retain;
    const char* expected;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"QoS 0", "t/1", "hi", 0, false, "30 07 00 03 't/1' 'hi'", 0},
      {"QoS 1 retained carries an identifier", "t/1", "hi", 1, true, "33 09 00 03 't/1' 00 01 'hi'", 1},
      {"QoS 2", "t", "", 2, false, "34 05 00 01 't' 00 01", 1},
      {"an empty payload", "t", "", 0, false, "30 03 00 01 't'", 0},
      {"an empty topic", "", "x", 0, false, "", 0},
      {"a single-level wildcard", "a/+", "x", 0, false, "", 0},
      {"a multi-level wildcard", "a/#", "x", 0, false, "", 0},
      {"a NUL in the topic", std::string_view("a\0", 2), "x", 0, false, "", 0},
      {"QoS 3", "t", "x", 3, false, "", 0},
  };
  for (const Case& c : cases) {
    Codec codec;
    // Must be overwritten in all the cases: with 0 at QoS 0 and for refused packets, else with the
    // identifier in the packet.
    std::uint16_t id = 99;
    EXPECT_EQ(built(desktop::mqtt_msg_publish(codec.state, c.topic, c.payload, c.qos, c.retain, id)),
              bytes(c.expected))
        << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    // Zero says that the message is complete; another value would mean that a payload is still
    // missing from the buffer.
    EXPECT_EQ(codec.state.message.fragmented_msg_total_length, 0u) << c.name;
  }
}

// Seven bits of length go in each byte, lowest first, with the top bit set while more follow. The
// topic field takes 3 bytes and the payload 200, and 203 is above 127, so a second length byte is
// needed.
TEST(MqttCodec, RemainingLengthUsesAsManyBytesAsItNeeds) {
  Codec codec;
  std::uint16_t id = 0;
  const std::string payload(200, 'x');
  const std::string packet = built(desktop::mqtt_msg_publish(codec.state, "t", payload, 0, false, id));
  // One type byte, two length bytes, the three bytes of the topic field, then the payload.
  ASSERT_EQ(packet.size(), 1 + 2 + 3 + 200u);
  EXPECT_EQ(packet.substr(0, 6), bytes("30 cb 01 00 01 't'")) << "203 = 0x4b + 1 * 128";
  EXPECT_EQ(desktop::mqtt_get_total_length(packet, nullptr), packet.size());
}

// With 16 bytes of room there are two ways to fail, and a caller has to tell them apart: a head
// without its payload, marked by a total length that is not zero, and nothing at all, marked by
// length 0.
TEST(MqttCodec, WhatDoesNotFitIsNeverSentHalf) {
  Codec small(16);
  std::uint16_t id = 0;
  // The head fits, the payload does not: the message says so.
  const mqtt_message* publish = desktop::mqtt_msg_publish(small.state, "t/1", std::string(40, 'p'), 0, false, id);
  // Two bytes of fixed header, five of topic field and the whole payload, so 47 bytes although
  // only seven were built.
  EXPECT_EQ(publish->fragmented_msg_total_length, 2u + 5 + 40);
  EXPECT_EQ(publish->fragmented_msg_data_offset, 7u);
  // The length byte 0x2d is 45, which is 5 + 40. It already promises the missing payload, so these
  // seven bytes on their own would make the peer wait for the rest.
  EXPECT_EQ(built(publish), bytes("30 2d 00 03 't/1'"));
  // Not even the head fits: nothing at all.
  const mqtt_message* long_topic = desktop::mqtt_msg_publish(small.state, std::string(20, 't'), "p", 0, false, id);
  // The head would need 2 + 2 + 20 = 24 bytes, more than the 16 there are.
  EXPECT_EQ(long_topic->length, 0u);
  EXPECT_EQ(long_topic->fragmented_msg_total_length, 0u);
  const mqtt_message* connect = desktop::mqtt_msg_connect(small.state, {.client_id = "qv_0123456789abcdef"});
  EXPECT_EQ(connect->length, 0u);
  // The next build starts afresh.
  EXPECT_EQ(built(desktop::mqtt_msg_pingreq(small.state)), bytes("c0 00"));
  // Checks that the mark left by the oversized PUBLISH is gone, or a later complete packet would
  // look unfinished.
  EXPECT_EQ(small.state.message.fragmented_msg_total_length, 0u);

  // The packet is exactly 2 + 5 + 2 = 9 bytes, so a buffer may be filled to its last byte.
  Codec exact(9);
  EXPECT_EQ(built(desktop::mqtt_msg_publish(exact.state, "t/1", "hi", 0, false, id)), bytes("30 07 00 03 't/1' 'hi'"));

  // Never given a buffer by mqtt_codec_init, which is the case where a builder returns null
  // instead of an empty message.
  mqtt_codec_state unset;
  EXPECT_EQ(desktop::mqtt_msg_pingreq(unset), nullptr);
}

TEST(MqttCodec, TwoBytePackets) {
  Codec codec;
  EXPECT_EQ(built(desktop::mqtt_msg_pingreq(codec.state)), bytes("c0 00"));
  EXPECT_EQ(built(desktop::mqtt_msg_disconnect(codec.state)), bytes("e0 00"));
}

// The total is what the header announces, not what has arrived: two bytes, 30 7f, already give 2 +
// 127 = 129. The largest length, four bytes ff ff ff 7f, is 268435455, and five header bytes come
// on top. Zero stands both for a field still incomplete and for one that is too long, so a caller
// that must tell them apart has to look at the bytes itself.
TEST(MqttCodec, TotalLengthReadsAtMostFourLengthBytes) {
  struct Case {
    const char* bytes;
    std::size_t total;
    std::size_t header;
  };
  const Case cases[] = {
      {"d0 00", 2, 2},
      {"30 7f", 129, 2},
      {"30 80 01", 131, 3},
      {"30 ff ff ff 7f", 5 + 268435455, 5},
      {"30 ff ff ff 7f 00 00", 5 + 268435455, 5},
      {"30 80 80 80 80 01", 0, 0},  // a fifth length byte is never read
      {"30 80 80", 0, 0},           // the field goes on past the bytes
      {"30", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at 99 to show that the header size is set to 0 on failure too.
    std::size_t header = 99;
    EXPECT_EQ(desktop::mqtt_get_total_length(bytes(c.bytes), &header), c.total) << c.bytes;
    EXPECT_EQ(header, c.header) << c.bytes;
  }
  // The header size is optional; null is accepted in its place.
  EXPECT_EQ(desktop::mqtt_get_total_length(bytes("20 02"), nullptr), 4u);
}

// PUBLISH is the one type whose low four bits vary. 0x36 fails because both QoS bits are set, and
// 0x38 because it marks a repeat at QoS 0, while 0x3d is a repeat at QoS 2 with retain. Types 6, 8
// and 10 need exactly 2 there, and the other types need 0. Types 0 and 15 are not allowed in MQTT
// 3.1.1.
TEST(MqttCodec, FixedHeaderFlagsAreThoseMqtt311Allows) {
  struct Case {
    const char* first;
    bool valid;
  };
  const Case cases[] = {
      {"00", false}, {"f0", false}, {"10", true},  {"11", false}, {"20", true},  {"30", true},  {"31", true},
      {"32", true},  {"34", true},  {"36", false}, {"38", false}, {"3a", true},  {"3d", true},  {"40", true},
      {"42", false}, {"62", true},  {"60", false}, {"82", true},  {"80", false}, {"90", true},  {"a2", true},
      {"a0", false}, {"b0", true},  {"c0", true},  {"d0", true},  {"d1", false}, {"e0", true},  {"e8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::mqtt_has_valid_msg_hdr(bytes(c.first)), c.valid) << c.first;
  EXPECT_FALSE(desktop::mqtt_has_valid_msg_hdr(""));
}

TEST(MqttCodec, PacketTypeIsTheHighNibble) {
  EXPECT_EQ(desktop::mqtt_packet_type(bytes("20 02 00 00")), desktop::MqttPacketType::connack);
  EXPECT_EQ(desktop::mqtt_packet_type(bytes("3d")), desktop::MqttPacketType::publish);
  EXPECT_EQ(desktop::mqtt_packet_type(bytes("d0 00")), desktop::MqttPacketType::pingresp);
  // No check is made on the type: a reserved value passes through as its number, and no bytes at
  // all give 0. Callers that need a valid header have to ask mqtt_has_valid_msg_hdr.
  EXPECT_EQ(static_cast<unsigned>(desktop::mqtt_packet_type(bytes("f0"))), 15u);
  EXPECT_EQ(static_cast<unsigned>(desktop::mqtt_packet_type("")), 0u);
}

// The two flags keep a payload that is present but empty apart from one that could not be found;
// the texts are empty in both cases.
struct Read {
  std::string topic;
  std::string payload;
  bool topic_found = false;
  bool payload_found = false;
};

// Runs both readers on one packet and copies what they point at, after checking that it lies
// inside the given bytes.
Read read_publish(const std::string& packet) {
  Read out;
  // A reader that strays past the bytes it was given fails here, not in a copy.
  const auto inside = [&packet](const char* at, std::size_t length) {
    // A pointer before the packet turns into a huge unsigned offset here, so the one comparison
    // below catches both directions.
    const auto offset = static_cast<std::size_t>(at - packet.data());
    // The offset is checked first so that the subtraction cannot wrap, and the length is compared
    // with what is left because offset + length could overflow.
    const bool fits = offset <= packet.size() && length <= packet.size() - offset;
    EXPECT_TRUE(fits) << "offset " << offset << ", length " << length << " of " << packet.size() << " bytes";
    return fits;
  };
  std::size_t length = 99;
  if (const char* topic = desktop::mqtt_get_publish_topic(packet, length)) {
    out.topic_found = true;
    if (inside(topic, length)) out.topic.assign(topic, length);
  } else {
    // A reader that finds no topic must also reset the length, so the 99 from above may not
    // survive.
    EXPECT_EQ(length, 0u);
  }
  if (const char* payload = desktop::mqtt_get_publish_data(packet, length)) {
    out.payload_found = true;
    if (inside(payload, length)) out.payload.assign(payload, length);
  }
  return out;
}

// The declared length is the limit, whatever the buffer holds: 30 05 00 01 't' 'hi' ends after
// 'hi', since 2 + 1 + 2 makes 5, and 'next' is left out. Bytes shorter than declared give neither
// part. Topic and payload are judged apart, so a QoS 1 packet cut off inside its identifier still
// has a topic.
TEST(MqttCodec, PublishTopicAndPayloadLieInsideThePacket) {
  struct Case {
    const char* name;
    const char* packet;
    bool topic_found;
    const char* topic;
    bool payload_found;
    const char* payload;
  };
  const Case cases[] = {
      {"QoS 0", "30 07 00 03 't/1' 'hi'", true, "t/1", true, "hi"},
      {"QoS 1 skips the identifier", "32 09 00 03 't/1' 00 05 'hi'", true, "t/1", true, "hi"},
      {"an empty payload", "30 03 00 01 't'", true, "t", true, ""},
      {"a topic longer than the packet", "30 05 00 09 'abc'", false, "", false, ""},
      {"a topic length cut off", "30 01 00", false, "", false, ""},
      {"QoS 1 without room for its identifier", "32 04 00 01 't' 00", true, "t", false, ""},
      {"bytes shorter than the packet declares", "30 09 00 03 't/1' 'hi'", false, "", false, ""},
      {"bytes after the packet are not its payload", "30 05 00 01 't' 'hi' 'next'", true, "t", true, "hi"},
      // The topic length points past its own packet, but a PINGRESP and more
      // follow in the bytes, so they would hold it.
      {"a topic that runs into the next packet", "30 05 00 09 'abc' d0 00 'wxyzuv'", false, "", false, ""},
      {"not a PUBLISH", "20 02 00 00", false, "", false, ""},
      {"no bytes at all", "", false, "", false, ""},
  };
  for (const Case& c : cases) {
    const Read read = read_publish(bytes(c.packet));
    EXPECT_EQ(read.topic_found, c.topic_found) << c.name;
    EXPECT_EQ(read.topic, c.topic) << c.name;
    EXPECT_EQ(read.payload_found, c.payload_found) << c.name;
    EXPECT_EQ(read.payload, c.payload) << c.name;
  }
}

// The identifier is read high byte first, so 12 34 is 0x1234. Zero means none, which is
// unambiguous because it is never a valid identifier. In a PUBLISH it sits behind the topic and
// only above QoS 0, so the topic length has to be checked before it can be found. The two bytes of
// a CONNACK stand where a SUBACK has its identifier but are not one.
TEST(MqttCodec, PacketIdentifiers) {
  struct Case {
    const char* packet;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"90 05 12 34 00 00 00", 0x1234},  // SUBACK
      {"40 02 00 07", 7},                // PUBACK
      {"b0 02 ff ff", 65535},            // UNSUBACK
      {"90 01 12", 0},                   // too short for an identifier
      {"90 03 12", 0},                   // shorter than it declares
      {"32 06 00 01 't' 00 2a 'x'", 42},  // PUBLISH at QoS 1
      {"30 05 00 01 't' 'xy'", 0},       // PUBLISH at QoS 0
      {"32 06 00 05 't' 00 2a 'x' 40 02 00 07", 0},  // its topic runs into the PUBACK that follows
      {"20 02 00 00", 0},                // CONNACK
      {"c0 00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::mqtt_get_id(bytes(c.packet)), c.id) << c.packet;
}

// Ties the builders to the readers, so that a layout error made in one of them alone is noticed.
TEST(MqttCodec, BuiltPacketsReadBack) {
  Codec codec;
  std::uint16_t id = 0;
  const std::string packet = built(desktop::mqtt_msg_publish(codec.state, "elegoo/SN1/api_status", R"({"id":3})", 1, false, id));
  const Read read = read_publish(packet);
  EXPECT_EQ(read.topic, "elegoo/SN1/api_status");
  EXPECT_EQ(read.payload, R"({"id":3})");
  // Compared with the identifier the builder reported, which is the value a caller would match an
  // acknowledgement against.
  EXPECT_EQ(desktop::mqtt_get_id(packet), id);
  EXPECT_TRUE(desktop::mqtt_has_valid_msg_hdr(packet));
  const mqtt_topic_filter filter[] = {{"a", 0}};
  EXPECT_TRUE(desktop::mqtt_has_valid_msg_hdr(built(desktop::mqtt_msg_subscribe(codec.state, filter, id))));
}

}  // namespace
