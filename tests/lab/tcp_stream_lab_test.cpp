// The TCP stream against real peers on the lab LAN (lab/sims/ws_printer.py):
// 3031 answers an upgrade with a redirect and ends the connection, 3033
// accepts and never answers; nothing listens on 3099.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/websocket/websocket_handshake.h"
#include "lab_environment.h"

using desktop::StreamError;
using desktop::StreamRead;
using desktop::TcpStream;

namespace {

// Stream calls take a point on the engine clock as their deadline, not a duration; this turns one
// into the other.
std::uint64_t in_ms(std::uint64_t ms) { return desktop::now_ms() + ms; }

// The key can be fixed because no test here checks an accept value; the request only gives the
// peer something to answer.
std::string upgrade_request(std::uint16_t port) {
  return desktop::ws_handshake_request(lab::env("LAB_PRINTER_0"), port, "/websocket", "dGhlIHNhbXBsZSBub25jZQ==");
}

class TcpStreamLab : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(lab::env("LAB_PRINTER_0").empty()) << "run inside the printer lab"; }
  // GoogleTest makes a new fixture for each test, so each begins with a stream that was never
  // connected.
  TcpStream stream;
};

}  // namespace

TEST_F(TcpStreamLab, PeerRefusalIsToldApartFromRefusalsBeforeSending) {
  std::uint64_t started = desktop::now_ms();
  EXPECT_EQ(stream.connect(lab::printer(3099), in_ms(3000)), StreamError::refused) << "nothing listens";
  EXPECT_LT(desktop::now_ms() - started, 500u) << "the peer's refusal needs no time-out";
  EXPECT_FALSE(stream.is_open());

  ASSERT_EQ(stream.connect(lab::printer(3033), in_ms(3000)), StreamError::none);
  // Counted after the connect above has gone quiet, so that its own packets are not taken for
  // those of the refused attempts.
  const std::uint64_t sent_before = lab::lan_packets_sent_when_quiet();
  desktop::Endpoint self = lab::printer(3033);
  self.address = lab::env("LAB_SCANNER_ADDR");
  // The error is the same as for a port where nothing listens. What tells the two apart is that no
  // packet was sent and the open connection survived.
  EXPECT_EQ(stream.connect(self, in_ms(1000)), StreamError::refused) << "the gate";
  EXPECT_EQ(stream.connect(lab::printer(3033), desktop::now_ms()), StreamError::timed_out);
  EXPECT_EQ(lab::lan_packets_sent(), sent_before) << "refusals before any traffic send nothing";
  EXPECT_TRUE(stream.is_open()) << "and keep the earlier connection";
  started = desktop::now_ms();
  // Writing shows that the kept connection still carries data, which is_open alone would not
  // prove.
  EXPECT_EQ(stream.write_all(upgrade_request(3033), in_ms(1000)), StreamError::none);
  EXPECT_LT(desktop::now_ms() - started, 100u);
}

TEST_F(TcpStreamLab, StalledPeerTimesOutAReadAndTheStreamStaysUsable) {
  ASSERT_EQ(stream.connect(lab::printer(3033), in_ms(3000)), StreamError::none);
  ASSERT_EQ(stream.write_all(upgrade_request(3033), in_ms(1000)), StreamError::none);
  std::array<char, 256> buffer{};
  const std::uint64_t started = desktop::now_ms();
  const StreamRead got = stream.read_some(buffer, started + 700);
  EXPECT_EQ(got.error, StreamError::timed_out);
  EXPECT_EQ(got.bytes, 0u);
  const std::uint64_t took = desktop::now_ms() - started;
  // The deadline is 700 ms away; 10 ms of tolerance are allowed below it.
  EXPECT_GE(took, 690u);
  EXPECT_LT(took, 1200u);
  EXPECT_TRUE(stream.is_open());
  EXPECT_EQ(stream.write_all("more", in_ms(1000)), StreamError::none);
}

TEST_F(TcpStreamLab, PeerThatEndsTheConnectionReadsAsClosedAfterItsAnswer) {
  ASSERT_EQ(stream.connect(lab::printer(3031), in_ms(3000)), StreamError::none);
  ASSERT_EQ(stream.write_all(upgrade_request(3031), in_ms(1000)), StreamError::none);
  std::string answer;
  std::array<char, 64> buffer{};
  StreamRead got;
  const std::uint64_t deadline = in_ms(3000);
  // Any error ends the loop, a time-out included, so the checks below have to establish that it
  // was the peer's close.
  while ((got = stream.read_some(buffer, deadline)).error == StreamError::none) {
    answer.append(buffer.data(), got.bytes);
  }
  EXPECT_EQ(got.error, StreamError::closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 302 ", 0), 0u) << answer;
  EXPECT_LT(desktop::now_ms(), deadline) << "the end came from the peer";

  stream.close();
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(stream.read_some(buffer, in_ms(1000)).error, StreamError::closed);
}

TEST_F(TcpStreamLab, ConnectInStepsOpensTowardsAListenerAndTellsARefusal) {
  // Success here only means that the attempt is under way; finish_connect reports how it ended.
  // That is why the begin towards port 3099 below succeeds too, and its refusal comes one call
  // later.
  ASSERT_EQ(stream.begin_connect(lab::printer(3033)), StreamError::none);
  EXPECT_EQ(stream.finish_connect(in_ms(3000)), StreamError::none);
  EXPECT_TRUE(stream.is_open());
  EXPECT_FALSE(stream.connecting());
  EXPECT_EQ(stream.finish_connect(in_ms(3000)), StreamError::none) << "an open stream is done";
  EXPECT_EQ(stream.write_all(upgrade_request(3033), in_ms(1000)), StreamError::none);

  ASSERT_EQ(stream.begin_connect(lab::printer(3099)), StreamError::none) << "nothing listens: told later";
  EXPECT_FALSE(stream.is_open()) << "the earlier connection was closed";
  EXPECT_EQ(stream.finish_connect(in_ms(3000)), StreamError::refused);
  EXPECT_FALSE(stream.connecting()) << "a refused attempt ends";
  EXPECT_FALSE(stream.is_open());
}
