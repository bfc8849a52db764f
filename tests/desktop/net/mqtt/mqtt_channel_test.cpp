// The MQTT channel over a connected socket pair: packets out whole, packets
// in cut from whatever pieces the peer wrote, a too-large packet refused on
// its header, and a send buffer that keeps no secret.
#include "desktop/net/mqtt/mqtt_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/net/scoped_fd.h"
#include "desktop/net/stream/tcp_stream.h"

namespace {

using desktop::MqttChannel;
using desktop::MqttError;

// The count of the list sets the length, so zero bytes inside a packet are kept.
std::string raw(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

// One end of the socket pair belongs to the channel under test and the other is the peer, which
// writes and reads raw bytes. Whatever receive() hands on collects in packets until a test clears
// it.
class MqttChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The peer's descriptor gets its owner before anything below can fail, so a failed assertion
    // does not leak it.
    peer.reset(fds[1]);
    auto stream = std::make_unique<desktop::TcpStream>();
    ASSERT_EQ(stream->adopt(desktop::ScopedFd(fds[0])), desktop::StreamError::none);
    // The second argument is the largest whole packet the channel takes, header included; the test
    // of a packet above the cap relies on it.
    channel = std::make_unique<MqttChannel>(std::move(stream), 32936);
  }

  void peer_writes(const std::string& bytes) {
    // A short write would make the later checks look at a different stream of bytes, so the count
    // is asserted too.
    ASSERT_EQ(write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // A single read of at most 4096 bytes. The peer's end is a blocking socket, so call this only
  // after something was sent, or the test hangs. End of stream and errors both come back as an
  // empty string.
  std::string peer_reads() {
    std::string out(4096, '\0');
    const ssize_t got = read(peer.get(), out.data(), out.size());
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }

  MqttError receive() {
    return channel->receive([this](std::string_view packet) {
      // The packet is copied before the verdict, so a refused packet is counted in packets as
      // well. The copy is needed because the view is only lent to the callback.
      packets.emplace_back(packet);
      return packet != raw({0xe0, 0x00});  // the test's "refuse this one"
    });
  }

  desktop::ScopedFd peer;
  std::unique_ptr<MqttChannel> channel;
  std::vector<std::string> packets;
};

// A read may end anywhere, so the channel has to keep an unfinished packet between calls of
// receive(). Here both directions are covered: more than one packet in one piece, then one packet
// in several.
TEST_F(MqttChannelTest, TwoPacketsInOneReadAndOneSplitOverSeveral) {
  const std::string connack = raw({0x20, 0x02, 0x00, 0x00});
  const std::string suback = raw({0x90, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00});
  std::string publish = raw({0x30, 0x0a, 0x00, 0x01, 't'});
  publish += "payload";
  peer_writes(connack + suback);
  EXPECT_EQ(receive(), MqttError::none);
  EXPECT_EQ(packets, (std::vector<std::string>{connack, suback}));

  packets.clear();
  // The PUBLISH is 12 bytes, two of header and ten after it, and goes out in pieces at 0, 3, 6 and
  // 9. After the first three pieces packets must still be empty, since 6 + 3 is less than 12; the
  // piece at 9 completes it.
  for (std::size_t at = 0; at < publish.size(); at += 3) {
    peer_writes(publish.substr(at, 3));
    EXPECT_EQ(receive(), MqttError::none);
    EXPECT_EQ(packets.empty(), at + 3 < publish.size()) << "taken only once whole";
  }
  EXPECT_EQ(packets, std::vector<std::string>{publish});
  EXPECT_EQ(receive(), MqttError::none) << "nothing more is not an error";
}

// Only the four header bytes are ever written. If the channel waited for the body before checking
// the size, receive() would report none here instead of malformed.
TEST_F(MqttChannelTest, PacketAboveTheCapIsRefusedOnItsHeader) {
  peer_writes(raw({0x30, 0xc0, 0xb8, 0x02}));  // announces 40000 bytes
  EXPECT_EQ(receive(), MqttError::malformed);
  EXPECT_TRUE(packets.empty());
}

// Three packets arrive together and the callback refuses the second. The count is 2 because the
// refused one was recorded before the callback returned false, and the third is not handed on
// although its bytes have already arrived.
TEST_F(MqttChannelTest, RefusedPacketStopsTheReading) {
  peer_writes(raw({0xd0, 0x00, 0xe0, 0x00, 0xd0, 0x00}));
  EXPECT_EQ(receive(), MqttError::rejected);
  EXPECT_EQ(packets.size(), 2u);
}

// Three bytes of a four-byte CONNACK are followed by the end of the stream. This must differ from
// an idle connection, where receive() reports none.
TEST_F(MqttChannelTest, PeerThatHangsUpReadsAsClosed) {
  peer_writes(raw({0x20, 0x02, 0x00}));
  peer.reset();
  EXPECT_EQ(receive(), MqttError::closed);
  EXPECT_TRUE(packets.empty()) << "half a packet is never handed on";
}

TEST_F(MqttChannelTest, SendsBuiltPacketsWholeAndRefusesTheRest) {
  std::uint16_t id = 0;
  EXPECT_EQ(channel->send(desktop::mqtt_msg_publish(channel->codec(), "t/1", "hi", 0, false, id)), MqttError::none);
  // The remaining length 7 is two bytes of topic length, three of topic and two of payload.
  EXPECT_EQ(peer_reads(), raw({0x30, 0x07, 0x00, 0x03, 't', '/', '1', 'h', 'i'}));

  // Three kinds of message must not go out: a null one, as the builders return for a state without
  // a buffer, an empty one, as they return for a refused topic, and one whose payload did not fit.
  EXPECT_EQ(channel->send(nullptr), MqttError::unsendable);
  EXPECT_EQ(channel->send(desktop::mqtt_msg_publish(channel->codec(), "", "hi", 0, false, id)), MqttError::unsendable);
  const std::string too_long(MqttChannel::send_buffer_bytes, 'x');
  const desktop::mqtt_message* head = desktop::mqtt_msg_publish(channel->codec(), "t/1", too_long, 0, false, id);
  // Makes sure this is the third kind. The builder did write a head, so its length is not zero,
  // and length alone cannot tell send() that the payload is missing.
  ASSERT_NE(head->length, 0u);
  EXPECT_EQ(channel->send(head), MqttError::unsendable) << "never half a packet";
}

TEST_F(MqttChannelTest, SendBufferKeepsNoSecretOnceWiped) {
  desktop::mqtt_connect_params params;
  params.client_id = "qv_0123456789abcdef";
  params.username = "elegoo";
  params.password = "lab-code-42";
  EXPECT_EQ(channel->send(desktop::mqtt_msg_connect(channel->codec(), params)), MqttError::none);
  const desktop::mqtt_codec_state& codec = channel->codec();
  // A view of the codec's own memory, not a copy, so the checks after the wipe see the bytes as
  // they are then.
  const std::string_view buffer(codec.buffer, codec.buffer_length);
  // Without this check the test would also pass if the password had never been in this buffer.
  EXPECT_NE(buffer.find("lab-code-42"), std::string_view::npos);
  channel->wipe_send_buffer();
  EXPECT_EQ(buffer.size(), MqttChannel::send_buffer_bytes);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\0'; }));
}

// The remaining length 0x34 is 52: ten bytes up to the keep-alive, then 2 + 19 for the client id,
// 2 + 6 for the user name and 2 + 11 for the password. Unlike a plain send(), send_connect() wipes
// the buffer itself before it returns.
TEST_F(MqttChannelTest, LoginGoesOutAsACleanSessionAndLeavesNoSecretBehind) {
  EXPECT_EQ(channel->send_connect("qv_0123456789abcdef", "elegoo", "lab-code-42", 20), MqttError::none);
  // CONNECT, MQTT level 4, user name and password flags with a clean
  // session, keep-alive 20, then the three texts.
  EXPECT_EQ(peer_reads(), raw({0x10, 0x34, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0xc2, 0x00, 0x14}) +
                              raw({0x00, 0x13}) + "qv_0123456789abcdef" + raw({0x00, 0x06}) + "elegoo" +
                              raw({0x00, 0x0b}) + "lab-code-42");
  const desktop::mqtt_codec_state& codec = channel->codec();
  const std::string_view buffer(codec.buffer, codec.buffer_length);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\0'; }));

  // Wiped also when nothing could be sent.
  channel->close();
  EXPECT_EQ(channel->send_connect("qv_0123456789abcdef", "elegoo", "lab-code-42", 20), MqttError::closed);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\0'; }));
}

// The PINGREQ is a valid packet, so closed can only come from the state of the channel and not
// from the message.
TEST_F(MqttChannelTest, ClosedChannelSendsAndReadsNothing) {
  channel->close();
  EXPECT_EQ(channel->send(desktop::mqtt_msg_pingreq(channel->codec())), MqttError::closed);
  EXPECT_EQ(receive(), MqttError::closed);
}

}  // namespace
