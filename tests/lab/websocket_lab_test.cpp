// The WebSocket client against the ws_printer simulator on the lab LAN. Ports:
// 3030 echo, 3031 redirect, 3032 unauthorized, 3033 stall, 3034 bad-accept,
// 3035 endless-head, 3036 greet (see lab/sims/ws_printer.py).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/net/websocket/websocket.h"
#include "desktop/net/websocket/websocket_handshake.h"
#include "lab_environment.h"

using desktop::WebSocket;
using desktop::WebSocketError;

namespace {

// The client's deadlines are points on the engine clock. Passing now_ms() itself gives a deadline
// already reached, which several tests use.
std::uint64_t in_ms(std::uint64_t ms) { return desktop::now_ms() + ms; }

class WebSocketLab : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(lab::env("LAB_PRINTER_0").empty()) << "run inside the printer lab";
  }
  bool open_echo() { return socket.open(lab::printer(3030), in_ms(3000)); }
  // Nothing comes back whether the send or the receive failed; last_error then tells the reason.
  std::optional<std::string> ask(const std::string& text) {
    if (!socket.send(text, in_ms(2000))) return std::nullopt;
    return socket.receive(in_ms(3000));
  }
  // One client serves the whole test, so calling open_echo again also exercises opening a used
  // client.
  WebSocket socket;
};

}  // namespace

TEST_F(WebSocketLab, EchoesTextAndKeepsBackToBackMessages) {
  ASSERT_TRUE(open_echo());
  EXPECT_EQ(ask("{\"Id\":\"abc\",\"Data\":{\"Cmd\":0}}"), "{\"Id\":\"abc\",\"Data\":{\"Cmd\":0}}");
  // Two-byte UTF-8 characters must come back unchanged. The literal is split before the last
  // letter because a hex escape takes in every hex digit that follows, and "e" is one.
  EXPECT_EQ(ask("gr\xC3\xBC\xC3\x9F" "e"), "gr\xC3\xBC\xC3\x9F" "e");
  // One request brings two messages. ask returns the first, and the second must be kept for the
  // receive below.
  EXPECT_EQ(ask("twice first second"), "first");
  EXPECT_EQ(socket.receive(in_ms(2000)), "second");
  EXPECT_EQ(ask("still open"), "still open");
  EXPECT_EQ(socket.last_error(), WebSocketError::none);
}

TEST_F(WebSocketLab, ReassemblesFragmentedMessages) {
  ASSERT_TRUE(open_echo());
  EXPECT_EQ(ask("fragments 4 one two three four five six"), "one two three four five six");
  // With "fragments 7 " in front, 412 bytes are sent: below the send limit of 512, but above 125,
  // so the frame needs the longer form of the length field.
  const std::string long_text(400, 'f');
  EXPECT_EQ(ask("fragments 7 " + long_text), long_text);
}

TEST_F(WebSocketLab, InboundMessagesAreCappedAtSixteenKilobytes) {
  ASSERT_TRUE(open_echo());
  // 16384 is exactly the cap and must pass; one byte more must not.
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
  // One byte over the send limit. Unlike an oversized inbound message, this leaves the connection
  // open.
  EXPECT_FALSE(socket.send(std::string(513, 'a'), in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::too_large);
  // C0 AF is an overlong form of "/", which UTF-8 forbids, so the text is refused although each
  // byte follows the two-byte pattern.
  EXPECT_FALSE(socket.send("bad \xC0\xAF", in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::invalid_text);
  EXPECT_FALSE(socket.send("late", desktop::now_ms()));
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  const std::string longest(512, 'b');
  // A full 512 bytes make the round trip, which proves both the limit itself and that the three
  // refusals left the connection usable.
  EXPECT_EQ(ask(longest), longest);
}

TEST_F(WebSocketLab, BinaryOrCloseFrameTearsDown) {
  const std::pair<const char*, WebSocketError> commands[] = {{"binary", WebSocketError::binary_message},
                                                             {"close", WebSocketError::closed}};
  for (const auto& [command, error] : commands) {
    // Opened anew for each command, as the one before has closed the connection.
    ASSERT_TRUE(open_echo()) << command;
    EXPECT_FALSE(ask(command)) << command;
    EXPECT_EQ(socket.last_error(), error) << command;
    const std::uint64_t started = desktop::now_ms();
    EXPECT_FALSE(socket.send("anyone?", in_ms(2000))) << command;
    EXPECT_FALSE(socket.receive(in_ms(2000))) << command;
    // Both calls had 2 s to wait, so finishing within 100 ms shows that neither touched the
    // network for long.
    EXPECT_LT(desktop::now_ms() - started, 100u) << "a closed client fails at once";
  }
}

TEST_F(WebSocketLab, AnswersPingsWithPongs) {
  ASSERT_TRUE(open_echo());
  // The test makes no call for the pong, so the client has to send it from within the receive that
  // ask is waiting in.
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
    // At 250 ms a round, 4 s allow at most about 16 rounds. Requiring 10 leaves up to 400 ms for
    // each.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_GE(round, 10);
}

TEST_F(WebSocketLab, HandshakeOtherThanSwitchingFailsOpen) {
  for (const std::uint16_t port : {std::uint16_t{3031}, std::uint16_t{3032}, std::uint16_t{3034}, std::uint16_t{3035}}) {
    const std::uint64_t started = desktop::now_ms();
    EXPECT_FALSE(socket.open(lab::printer(port), in_ms(3000))) << port;
    EXPECT_EQ(socket.last_error(), WebSocketError::handshake_failed) << port;
    // Half of the 3 s deadline, so an open that merely ran out of time would fail here, even
    // against the head that never ends.
    EXPECT_LT(desktop::now_ms() - started, 1500u) << port << ": fails as soon as the answer is known";
    EXPECT_FALSE(socket.send("x", in_ms(500))) << port;
  }
}

TEST_F(WebSocketLab, FirstFrameBehindTheHandshakeIsKept) {
  // The greeting can arrive in the same read as the handshake answer. Bytes behind the head belong
  // to the first frame and must not be dropped with it.
  ASSERT_TRUE(socket.open(lab::printer(3036), in_ms(3000)));
  EXPECT_EQ(socket.receive(in_ms(2000)), "hello");
}

TEST_F(WebSocketLab, QueuedMessagesAreTakenWithoutWaiting) {
  // The greeting came with the handshake: it is already here.
  ASSERT_TRUE(socket.open(lab::printer(3036), in_ms(3000)));
  EXPECT_EQ(socket.receive_queued(in_ms(2000)), "hello");

  // Nothing waiting: no wait, and the connection stays open.
  ASSERT_TRUE(open_echo());
  const std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(socket.receive_queued(in_ms(2000)));
  EXPECT_LT(desktop::now_ms() - started, 100u);
  // The same error as a receive that ran out of time, but here the connection stays open, as the
  // next line shows.
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  EXPECT_EQ(ask("still open"), "still open");

  // Messages that arrive are taken once there; a long one arriving in parts
  // is kept between the looks until it is whole.
  const auto queued = [this](std::uint64_t ms) {
    // Looks every 5 ms until a message is whole or the time is up. Each look returns at once, so
    // the waiting is done here.
    const std::uint64_t end = in_ms(ms);
    std::optional<std::string> got;
    while (!got && desktop::now_ms() < end) {
      got = socket.receive_queued(end);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  };
  EXPECT_EQ(ask("twice first second"), "first");
  EXPECT_EQ(queued(3000), "second");
  // 16000 bytes are below the cap but far more than a usual Ethernet packet carries, so the
  // message arrives in parts and some looks may find it incomplete.
  ASSERT_TRUE(socket.send("big 16000", in_ms(2000)));
  const std::optional<std::string> big = queued(3000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 16000u);
  EXPECT_EQ(ask("after"), "after");
  // Looks that found nothing had set a time-out; a successful receive resets the error.
  EXPECT_EQ(socket.last_error(), WebSocketError::none);

  // Past its deadline it looks at nothing and closes nothing either.
  EXPECT_FALSE(socket.receive_queued(desktop::now_ms()));
  EXPECT_EQ(ask("open"), "open");
}

TEST_F(WebSocketLab, OpenRefusesNonPeersAndDeadlinesAlreadyPassed) {
  desktop::Endpoint loopback;
  loopback.address = "127.0.0.1";
  loopback.port = 3030;
  ASSERT_TRUE(open_echo());
  // Loopback is not accepted as a peer. The attempt ends before the echo connection is given up,
  // and so does the one below with its deadline already reached.
  EXPECT_FALSE(socket.open(loopback, in_ms(1000)));
  EXPECT_EQ(socket.last_error(), WebSocketError::refused);
  EXPECT_FALSE(socket.open(lab::printer(3030), desktop::now_ms()));
  EXPECT_EQ(socket.last_error(), WebSocketError::timed_out);
  EXPECT_EQ(ask("kept"), "kept") << "refusals before any traffic leave the connection open";

  const std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(socket.open(lab::printer(3099), in_ms(3000))) << "nothing listens";
  // The same error as for loopback, though this time it is the host's answer to a real connect.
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
  // After a time-out in receive the client must be opened again; receive_queued keeps the
  // connection in the same case.
  EXPECT_FALSE(socket.send("x", in_ms(1000))) << "a receive time-out closes the connection";
  EXPECT_EQ(socket.last_error(), WebSocketError::closed);
}

namespace {

// A listening socket made inside a lab printer's namespace (from a thread of
// its own, as a namespace switch holds for one thread), so that the client
// reaches it over the lab LAN like any printer.
desktop::ScopedFd listen_in_printer_namespace(std::uint16_t port) {
  // Stays -1 if any step in the thread fails, which makes the returned ScopedFd invalid. The join
  // below comes before it is read, so no lock is needed.
  int made = -1;
  std::thread inside([&made, port] {
    const desktop::ScopedFd ns(open(("/run/netns/" + lab::env("LAB_PRINTER_0_NS")).c_str(), O_RDONLY | O_CLOEXEC));
    // Only this thread changes its network namespace. A socket belongs to the namespace it was
    // created in, so it goes on listening there after the thread has ended.
    if (!ns.valid() || setns(ns.get(), CLONE_NEWNET) != 0) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The checks run in order and stop at the first failure. SO_REUSEADDR lets the bind succeed
    // while connections of an earlier run are still in TIME_WAIT.
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        inet_pton(AF_INET, lab::env("LAB_PRINTER_0").c_str(), &address.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
      // The descriptor leaves the thread here and is owned by the returned ScopedFd; on failure
      // the branch below closes it instead.
      made = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  });
  inside.join();
  return desktop::ScopedFd(made);
}

// Reads what arrives on fd until `done` says the bytes suffice, for at most 3 s.
bool read_until(int fd, std::string& bytes, const std::function<bool(const std::string&)>& done) {
  const std::uint64_t deadline = desktop::now_ms() + 3000;
  // Checked before any wait, since bytes left over from an earlier read may already suffice.
  while (!done(bytes)) {
    const std::uint64_t now = desktop::now_ms();
    if (now >= deadline) return false;
    pollfd in{fd, POLLIN, 0};
    // Waits only for the time left of the 3 s, so a peer that sends byte by byte cannot extend it.
    // A time-out and an error both end the read.
    if (poll(&in, 1, static_cast<int>(deadline - now)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

struct ClientFrame {
  bool masked = false;
  std::array<unsigned char, 4> mask{};
  std::string payload;  // unmasked
};

// Accepts one client, answers its handshake and reads `count` short frames.
std::vector<ClientFrame> frames_of_one_client(int listener, std::size_t count) {
  pollfd in{listener, POLLIN, 0};
  // Bounded, so that a client that never connects cannot leave the test waiting in join.
  if (poll(&in, 1, 3000) != 1) return {};
  const desktop::ScopedFd client(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.valid()) return {};
  std::string bytes;
  if (!read_until(client.get(), bytes, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) {
    return {};
  }
  const std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
  const std::string field = "Sec-WebSocket-Key: ";
  const std::size_t key_at = head.find(field);
  if (key_at == std::string::npos) return {};
  // The key runs to the end of its line. If it is the last field, no line end is found in head;
  // the count then becomes huge and substr stops at the end of head, which gives the key as well.
  const std::string key = head.substr(key_at + field.size(), head.find("\r\n", key_at) - key_at - field.size());
  // The client checks the accept value against its own key, so it has to be computed from the key
  // just read.
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + desktop::ws_accept_value(key) + "\r\n\r\n";
  if (write(client.get(), answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return {};
  // Removes the head and the four bytes of the blank line. A frame that came along with the
  // handshake stays in bytes for the loop below.
  bytes.erase(0, head.size() + 4);

  std::vector<ClientFrame> frames;
  while (frames.size() < count) {
    // Short frames only: two header bytes, the mask, then the payload.
    const auto whole = [](const std::string& b) {
      // The first test makes sure that the length byte is there. For "first frame" it holds 0x8B:
      // the mask bit and the length 11, so the frame is whole at 17 bytes. Lengths of 126 and 127
      // would announce a longer header, which is not handled.
      return b.size() >= 6 && b.size() >= 6u + (static_cast<unsigned char>(b[1]) & 0x7Fu);
    };
    // Gives back the frames read so far, so the test sees a missing one in the count.
    if (!read_until(client.get(), bytes, whole)) return frames;
    ClientFrame frame;
    frame.masked = (static_cast<unsigned char>(bytes[1]) & 0x80) != 0;
    const std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7F;
    for (std::size_t i = 0; i < 4; ++i) frame.mask[i] = static_cast<unsigned char>(bytes[2 + i]);
    for (std::size_t i = 0; i < length; ++i) {
      // XOR with the same mask byte undoes the masking. The four bytes repeat, so payload byte 5
      // uses mask[1].
      frame.payload.push_back(static_cast<char>(static_cast<unsigned char>(bytes[6 + i]) ^ frame.mask[i % 4]));
    }
    // Leaves the start of the next frame in place, as one read can bring in more than one.
    bytes.erase(0, 6 + length);
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

// A client must mask every frame with a fresh, unpredictable key; a fixed or
// zero mask lets a proxy on the way be fooled by what a printer sends back.
TEST_F(WebSocketLab, MasksEachFrameWithAFreshKey) {
  // Listening begins before the client connects, so the connect succeeds even if the peer thread
  // has not reached accept yet.
  const desktop::ScopedFd listener = listen_in_printer_namespace(3040);
  ASSERT_TRUE(listener.valid()) << "could not listen inside " << lab::env("LAB_PRINTER_0_NS");
  std::vector<ClientFrame> frames;
  std::thread peer([&] { frames = frames_of_one_client(listener.get(), 2); });
  // A failed step skips the rest. The peer thread then ends by its own time limits or when the
  // connection closes.
  const bool sent = socket.open(lab::printer(3040), in_ms(3000)) && socket.send("first frame", in_ms(2000)) &&
                    socket.send("second frame", in_ms(2000));
  // Joined before any assertion, because returning with a running thread would end the whole
  // process. The join also makes frames ready to be read here.
  peer.join();
  ASSERT_TRUE(sent) << static_cast<int>(socket.last_error());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, "first frame");
  EXPECT_EQ(frames[1].payload, "second frame");
  for (const ClientFrame& frame : frames) {
    // Checked on its own, since the reader takes four bytes as the mask whether or not the bit is
    // set.
    EXPECT_TRUE(frame.masked);
    EXPECT_NE(frame.mask, (std::array<unsigned char, 4>{})) << "an all-zero mask hides nothing";
  }
  // Two random 32-bit masks are equal about once in four billion runs, so equal ones mean that the
  // mask was reused.
  EXPECT_NE(frames[0].mask, frames[1].mask) << "each frame gets its own mask";
}
