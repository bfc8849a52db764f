// The WebSocket client against the ws_printer simulator on the lab LAN. Ports:
// 3030 echo, 3031 redirect, 3032 unauthorized, 3033 stall, 3034 bad-accept,
// 3035 endless-head, 3036 greet (see lab/sims/ws_printer.py).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/websocket/websocket.h"
#include "lab_environment.h"

using desktop::WebSocket;
using desktop::WebSocketError;

namespace {

std::uint64_t in_ms(std::uint64_t ms) { return desktop::now_ms() + ms; }

class WebSocketLab : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(lab::env("LAB_PRINTER_0").empty()) << "run inside the printer lab";
  }
  bool open_echo() { return socket.open(lab::printer(3030), in_ms(3000)); }
  std::optional<std::string> ask(const std::string& text) {
    if (!socket.send(text, in_ms(2000))) return std::nullopt;
    return socket.receive(in_ms(3000));
  }
  WebSocket socket;
};

}  // namespace

TEST_F(WebSocketLab, EchoesTextAndKeepsBackToBackMessages) {
  ASSERT_TRUE(open_echo());
  EXPECT_EQ(ask("{\"Id\":\"abc\",\"Data\":{\"Cmd\":0}}"), "{\"Id\":\"abc\",\"Data\":{\"Cmd\":0}}");
  EXPECT_EQ(ask("gr\xC3\xBC\xC3\x9F" "e"), "gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(ask("twice first second"), "first");
  EXPECT_EQ(socket.receive(in_ms(2000)), "second");
  EXPECT_EQ(ask("still open"), "still open");
  EXPECT_EQ(socket.last_error(), WebSocketError::none);
}

TEST_F(WebSocketLab, ReassemblesFragmentedMessages) {
  ASSERT_TRUE(open_echo());
  EXPECT_EQ(ask("fragments 4 one two three four five six"), "one two three four five six");
  const std::string long_text(400, 'f');
  EXPECT_EQ(ask("fragments 7 " + long_text), long_text);
}

TEST_F(WebSocketLab, InboundMessagesAreCappedAtSixteenKilobytes) {
  ASSERT_TRUE(open_echo());
  const auto at_cap = ask("big 16384");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->size(), WebSocket::max_receive_bytes);
  EXPECT_FALSE(ask("big 16385"));
  EXPECT_EQ(socket.last_error(), WebSocketError::too_large);
  EXPECT_FALSE(socket.send("after", in_ms(1000))) << "an oversized message closes the connection";
  EXPECT_EQ(socket.last_error(), WebSocketError::closed);

  ASSERT_TRUE(open_echo()) << "a closed client can be opened again";
  EXPECT_FALSE(ask("fragments 3 " + std::string(16385, 'y'))) << "the cap counts every fragment";
}

TEST_F(WebSocketLab, RefusesOverlongOrInvalidSendsAndStaysOpen) {
  ASSERT_TRUE(open_echo());
  EXPECT_FALSE(socket.send(std::string(513, 'a'), in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::too_large);
  EXPECT_FALSE(socket.send("bad \xC0\xAF", in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::invalid_text);
  EXPECT_FALSE(socket.send("late", desktop::now_ms()));
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  const std::string longest(512, 'b');
  EXPECT_EQ(ask(longest), longest);
}

TEST_F(WebSocketLab, BinaryOrCloseFrameTearsDown) {
  const std::pair<const char*, WebSocketError> commands[] = {{"binary", WebSocketError::binary_message},
                                                             {"close", WebSocketError::closed}};
  for (const auto& [command, error] : commands) {
    ASSERT_TRUE(open_echo()) << command;
    EXPECT_FALSE(ask(command)) << command;
    EXPECT_EQ(socket.last_error(), error) << command;
    const std::uint64_t started = desktop::now_ms();
    EXPECT_FALSE(socket.send("anyone?", in_ms(2000))) << command;
    EXPECT_FALSE(socket.receive(in_ms(2000))) << command;
    EXPECT_LT(desktop::now_ms() - started, 100u) << "a closed client fails at once";
  }
}

TEST_F(WebSocketLab, AnswersPingsWithPongs) {
  ASSERT_TRUE(open_echo());
  EXPECT_EQ(ask("ping-check"), "pong ok");
}

// The simulator pings every second and drops a client that has not answered
// within another second; a session that polls for four seconds must survive.
TEST_F(WebSocketLab, SurvivesLongerThanThePeersPingInterval) {
  ASSERT_TRUE(open_echo());
  const std::uint64_t until = in_ms(4000);
  int round = 0;
  while (desktop::now_ms() < until) {
    const std::string text = "poll " + std::to_string(++round);
    ASSERT_EQ(ask(text), text) << "after " << round << " rounds";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_GE(round, 10);
}

TEST_F(WebSocketLab, HandshakeOtherThanSwitchingFailsOpen) {
  for (const std::uint16_t port : {std::uint16_t{3031}, std::uint16_t{3032}, std::uint16_t{3034}, std::uint16_t{3035}}) {
    const std::uint64_t started = desktop::now_ms();
    EXPECT_FALSE(socket.open(lab::printer(port), in_ms(3000))) << port;
    EXPECT_EQ(socket.last_error(), WebSocketError::handshake_failed) << port;
    EXPECT_LT(desktop::now_ms() - started, 1500u) << port << ": fails as soon as the answer is known";
    EXPECT_FALSE(socket.send("x", in_ms(500))) << port;
  }
}

TEST_F(WebSocketLab, FirstFrameBehindTheHandshakeIsKept) {
  ASSERT_TRUE(socket.open(lab::printer(3036), in_ms(3000)));
  EXPECT_EQ(socket.receive(in_ms(2000)), "hello");
}

TEST_F(WebSocketLab, OpenRefusesNonPeersAndDeadlinesAlreadyPassed) {
  desktop::Endpoint loopback;
  loopback.address = "127.0.0.1";
  loopback.port = 3030;
  ASSERT_TRUE(open_echo());
  EXPECT_FALSE(socket.open(loopback, in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::refused);
  EXPECT_FALSE(socket.open(lab::printer(3030), desktop::now_ms()));
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  EXPECT_EQ(ask("kept"), "kept") << "refusals before any traffic leave the connection open";

  const std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(socket.open(lab::printer(3099), in_ms(3000))) << "nothing listens";
  EXPECT_EQ(socket.last_error(), WebSocketError::refused);
  EXPECT_LT(desktop::now_ms() - started, 500u) << "a refused connect fails before the deadline";
}

TEST_F(WebSocketLab, StalledPeerHitsTheDeadline) {
  std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(socket.open(lab::printer(3033), started + 700)) << "no handshake answer";
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  std::uint64_t took = desktop::now_ms() - started;
  EXPECT_GE(took, 690u);
  EXPECT_LT(took, 1200u);

  ASSERT_TRUE(open_echo());
  started = desktop::now_ms();
  EXPECT_FALSE(socket.receive(started + 700)) << "no message";
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  took = desktop::now_ms() - started;
  EXPECT_GE(took, 690u);
  EXPECT_LT(took, 1200u);
  EXPECT_FALSE(socket.send("x", in_ms(1000))) << "a receive time-out closes the connection";
  EXPECT_EQ(socket.last_error(), WebSocketError::closed);
}
