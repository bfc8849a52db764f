// The TCP stream's reads, writes and failures over a socketpair (which sends
// nothing to any network), and its connect refusals inside a private LAN.
#include "desktop/net/stream/tcp_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "support/private_lan.h"

using desktop::ScopedFd;
using desktop::StreamError;
using desktop::StreamRead;
using desktop::TcpStream;

namespace {

// Deadlines are absolute times on the now_ms() clock, not spans. The sum is taken when the helper
// is called, so each use starts its own allowance.
std::uint64_t in_ms(std::uint64_t ms) { return desktop::now_ms() + ms; }

// A TcpStream holding one end of a socketpair; the test plays the peer on the other.
struct Connected {
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from its function with a
  // value, which a constructor cannot do. Each end gets one owner: the stream takes ends[0] and
  // peer takes ends[1].
  Connected() {
    // Starting at -1 means a failed socketpair passes on an invalid descriptor, not an arbitrary
    // number that might belong to something else.
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    EXPECT_EQ(stream.adopt(ScopedFd(ends[0])), StreamError::none);
    peer.reset(ends[1]);
  }
  void peer_writes(const std::string& bytes) const {
    // One write must take the whole text. That holds for the short strings used here, which fit in
    // the socket's buffer.
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Blocks until `count` bytes have come or the stream's end is closed, and returns what it has by
  // then. So peer_reads(1) == "" proves a close: on a connection that is open but silent it would
  // wait instead.
  std::string peer_reads(std::size_t count) const {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      // A read may bring fewer bytes than asked for, so each one continues where the last stopped.
      const ssize_t n = ::read(peer.get(), out.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // One read_some into a buffer of `size` bytes; the bytes, or the error's name in the test output.
  std::string read(std::size_t size, std::uint64_t deadline_ms, StreamError expected = StreamError::none) {
    std::vector<char> buffer(size);
    const StreamRead got = stream.read_some(buffer, deadline_ms);
    EXPECT_EQ(got.error, expected);
    // Holds both ways: a successful read brings at least one byte, and a failed one brings none.
    // Zero bytes therefore cannot pass for success.
    EXPECT_EQ(got.bytes == 0, got.error != StreamError::none);
    return std::string(buffer.data(), got.bytes);
  }
  TcpStream stream;
  ScopedFd peer;
};

TEST(TcpStream, MovesBytesBothWaysAndKeepsWhatDoesNotFitForTheNextRead) {
  Connected c;
  ASSERT_TRUE(c.stream.is_open());
  EXPECT_FALSE(c.stream.has_buffered_bytes()) << "the kernel holds TCP's bytes, not the stream";
  c.peer_writes("hello world");
  // The 11 bytes come out as 5, 5 and 1. The last read offers room for 64 and still returns with
  // the single byte left, so read_some does not wait to fill its buffer.
  EXPECT_EQ(c.read(5, in_ms(1000)), "hello");
  EXPECT_EQ(c.read(5, in_ms(1000)), " worl");
  EXPECT_EQ(c.read(64, in_ms(1000)), "d");

  EXPECT_EQ(c.stream.write_all("from the scanner", in_ms(1000)), StreamError::none);
  EXPECT_EQ(c.peer_reads(16), "from the scanner");
}

TEST(TcpStream, ReadWaitsUntilTheDeadlineAndStaysOpen) {
  Connected c;
  const std::uint64_t started = desktop::now_ms();
  c.read(16, started + 300, StreamError::timed_out);
  const std::uint64_t took = desktop::now_ms() - started;
  // The 5 ms below the 300 asked for absorbs clock rounding. The upper bound is loose so that a
  // busy machine does not fail the test.
  EXPECT_GE(took, 295u);
  EXPECT_LT(took, 1000u);
  EXPECT_TRUE(c.stream.is_open()) << "a time-out is the caller's to judge";

  // A deadline already reached still gets one look, without waiting: a layer
  // above can poll the stream this way.
  c.peer_writes("late");
  // Deadline 0 has long passed, yet the four bytes already waiting are returned: the stream looks
  // for data before it reports a time-out.
  EXPECT_EQ(c.read(16, 0), "late");
  const std::uint64_t looked = desktop::now_ms();
  c.read(16, looked, StreamError::timed_out);
  EXPECT_LT(desktop::now_ms() - looked, 50u);
}

TEST(TcpStream, PeerEndReadsAsClosedAfterItsLastBytes) {
  Connected c;
  c.peer_writes("bye");
  // Closes the peer while "bye" is still unread. The kernel keeps those bytes, so the first read
  // must return them and only the next one may report the end.
  c.peer.reset();
  EXPECT_EQ(c.read(16, in_ms(1000)), "bye");
  const std::uint64_t started = desktop::now_ms();
  c.read(16, in_ms(1000), StreamError::closed);
  // By default, writing to a socket whose peer is gone raises SIGPIPE, which would kill the whole
  // test process. Getting a return value at all shows that the stream prevents it.
  EXPECT_EQ(c.stream.write_all("anyone?", in_ms(1000)), StreamError::closed) << "no SIGPIPE either";
  EXPECT_LT(desktop::now_ms() - started, 100u) << "the end needs no waiting";
}

TEST(TcpStream, WriteToAPeerThatDoesNotReadTimesOut) {
  Connected c;
  // 4 MiB is meant to be far more than the socket buffers hold. The first part is accepted, then
  // the write stalls because the peer is open but never reads.
  const std::string flood(4 * 1024 * 1024, 'x');
  const std::uint64_t started = desktop::now_ms();
  // The deadline covers the whole call, not each piece: progress made while the buffers fill does
  // not extend the 300 ms.
  EXPECT_EQ(c.stream.write_all(flood, started + 300), StreamError::timed_out);
  const std::uint64_t took = desktop::now_ms() - started;
  EXPECT_GE(took, 295u);
  EXPECT_LT(took, 1000u);
}

TEST(TcpStream, WriteAllDeliversEveryByteToASlowReader) {
  Connected c;
  std::string sent(1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 8192-byte chunk (8192 = 32 *
  // 251 + 160). A chunk that was lost, repeated or moved would therefore put the following bytes
  // out of step and show in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  // The thread alone touches `received` until join(), so no lock is needed. It stops once it has
  // as many bytes as were sent, or at an end or error.
  std::thread reader([&] {
    std::array<char, 8192> chunk{};
    while (received.size() < sent.size()) {
      const ssize_t n = ::read(c.peer.get(), chunk.data(), chunk.size());
      if (n <= 0) break;
      received.append(chunk.data(), static_cast<std::size_t>(n));
      // With full chunks this pauses once per 64 KiB: at 65536 the remainder is 0, at 73728 it is
      // 8192 and there is no pause. The writer runs ahead meanwhile and has to wait for room.
      if (received.size() % 65536 < 8192) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(c.stream.write_all(sent, in_ms(10000)), StreamError::none);
  reader.join();
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not a megabyte of
  // bytes.
  EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
}

TEST(TcpStream, ClosedStreamFailsAtOnce) {
  TcpStream never_opened;
  Connected closed_again;
  closed_again.stream.close();
  // The second close must do no harm and leave the stream closed.
  closed_again.stream.close();
  // A stream that never had a connection and one that lost it must behave alike: both report
  // closed at once, whatever time the deadline still leaves.
  for (TcpStream* stream : {&never_opened, &closed_again.stream}) {
    EXPECT_FALSE(stream->is_open());
    std::array<char, 8> buffer{};
    EXPECT_EQ(stream->read_some(buffer, in_ms(1000)).error, StreamError::closed);
    EXPECT_EQ(stream->write_all("x", in_ms(1000)), StreamError::closed);
  }
  EXPECT_EQ(closed_again.peer_reads(1), "") << "the peer saw the end";

  Connected c;
  // An empty buffer is the caller's mistake, so it is reported as failed and not as closed, and
  // the connection survives it.
  EXPECT_EQ(c.stream.read_some({}, in_ms(1000)).error, StreamError::failed) << "no room is not an end of stream";
  EXPECT_TRUE(c.stream.is_open());
  // The adopt fails because the descriptor is empty, but the old connection is dropped all the
  // same. A caller cannot fall back on it after a failed adopt.
  EXPECT_EQ(c.stream.adopt(ScopedFd()), StreamError::failed);
  EXPECT_FALSE(c.stream.is_open()) << "adopting replaces the earlier connection";
}

// Inside a private LAN whose only peer never answers.
TEST(TcpStream, ConnectRefusesNonPeersAndPassedDeadlinesWithoutSendingOrClosing) {
  const bool ran = private_lan::run([] {
    Connected earlier;
    // Counted before the first attempt, so that one comparison after the loop covers all the
    // refused and timed-out connects together.
    const std::uint64_t sent_before = private_lan::packets_sent();
    struct Case {
      const char* address;
      std::uint64_t deadline_ms;
      StreamError expected;
    };
    const std::uint64_t later = in_ms(2000);
    // The first five rows have ample time and fail on the address alone. The last two use an
    // address that is not refused, so only the deadline stops them: one is reached by the time
    // connect runs, the other is 0.
    const std::vector<Case> cases{
        {"127.0.0.1", later, StreamError::refused},
        {"10.213.0.1", later, StreamError::refused},  // this machine
        {"192.168.251.7", later, StreamError::refused},  // not on the LAN
        {"", later, StreamError::refused},
        {"printer.local", later, StreamError::refused},
        {"10.213.0.2", desktop::now_ms(), StreamError::timed_out},
        {"10.213.0.2", 0, StreamError::timed_out},
    };
    for (const Case& c : cases) {
      // Starts from the peer's valid endpoint and changes only the address, so nothing else in it
      // can cause the refusal.
      desktop::Endpoint endpoint = private_lan::peer();
      endpoint.address = c.address;
      EXPECT_EQ(earlier.stream.connect(endpoint, c.deadline_ms), c.expected) << c.address;
      EXPECT_TRUE(earlier.stream.is_open()) << c.address << ": the earlier connection stays";
      // begin_connect takes no deadline, so the timed-out rows have no counterpart in steps. Their
      // address is not refused, and beginning there would send packets and close the earlier
      // connection.
      if (c.expected != StreamError::refused) continue;
      EXPECT_EQ(earlier.stream.begin_connect(endpoint), StreamError::refused) << c.address << ", in steps";
      EXPECT_TRUE(earlier.stream.is_open()) << c.address << ": the earlier connection stays";
      EXPECT_FALSE(earlier.stream.connecting()) << c.address;
    }
    EXPECT_EQ(private_lan::packets_sent(), sent_before) << "a refused connect must send nothing";
    // is_open() alone could be stale, so real bytes are sent through the kept connection.
    EXPECT_EQ(earlier.stream.write_all("kept", in_ms(1000)), StreamError::none);
    EXPECT_EQ(earlier.peer_reads(4), "kept");

    // A connect let through is sent (nobody answers) and replaces the earlier connection.
    const std::uint64_t started = desktop::now_ms();
    // Timed out here means something different from the rows above: the attempt went out and used
    // its full 300 ms, so packets were sent and the old connection is gone.
    EXPECT_EQ(earlier.stream.connect(private_lan::peer(), started + 300), StreamError::timed_out);
    const std::uint64_t took = desktop::now_ms() - started;
    EXPECT_GE(took, 295u);
    EXPECT_LT(took, 1500u);
    EXPECT_GT(private_lan::packets_sent(), sent_before);
    EXPECT_FALSE(earlier.stream.is_open());
    EXPECT_EQ(earlier.peer_reads(1), "") << "the earlier connection was closed";
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

// Inside a private LAN whose only peer never answers: the handshake stays
// under way, and each step waits only as long as it is given.
TEST(TcpStream, ConnectInStepsLeavesAHandshakeUnderWayBetweenShortWaits) {
  const bool ran = private_lan::run([] {
    TcpStream never_begun;
    // With no attempt begun there is nothing to wait for, so the answer is closed and not a
    // time-out.
    EXPECT_EQ(never_begun.finish_connect(in_ms(100)), StreamError::closed);
    Connected earlier;
    EXPECT_EQ(earlier.stream.finish_connect(in_ms(100)), StreamError::none) << "an open stream is connected";

    const std::uint64_t sent_before = private_lan::packets_sent();
    // ASSERT, because the steps below make sense only with a handshake under way. begin_connect
    // returns none for an attempt that has started, not for one that is connected.
    ASSERT_EQ(earlier.stream.begin_connect(private_lan::peer()), StreamError::none);
    EXPECT_GT(private_lan::packets_sent(), sent_before) << "the handshake began";
    EXPECT_TRUE(earlier.stream.connecting());
    EXPECT_FALSE(earlier.stream.is_open()) << "not open before the handshake completes";
    // The old connection ends when the new attempt begins, not when it succeeds, so the caller has
    // neither until the handshake completes.
    EXPECT_EQ(earlier.peer_reads(1), "") << "the earlier connection was closed";
    std::array<char, 8> buffer{};
    // Reads and writes do not wait for the handshake: while it is under way they report closed, as
    // they do on a stream without a connection.
    EXPECT_EQ(earlier.stream.read_some(buffer, in_ms(100)).error, StreamError::closed);
    EXPECT_EQ(earlier.stream.write_all("x", in_ms(100)), StreamError::closed);

    for (int step = 0; step < 3; ++step) {
      const std::uint64_t started = desktop::now_ms();
      // A time-out ends only this wait. The same attempt must still be there for the next call,
      // unlike in connect(), which leaves the caller with a stream that is not open.
      EXPECT_EQ(earlier.stream.finish_connect(started + 100), StreamError::timed_out) << step;
      const std::uint64_t took = desktop::now_ms() - started;
      EXPECT_GE(took, 95u) << step;
      EXPECT_LT(took, 600u) << step;
      EXPECT_TRUE(earlier.stream.connecting()) << step << ": the attempt stays for the next step";
    }
    const std::uint64_t looked = desktop::now_ms();
    EXPECT_EQ(earlier.stream.finish_connect(0), StreamError::timed_out) << "a passed deadline only looks";
    EXPECT_LT(desktop::now_ms() - looked, 50u);

    // Closing abandons the attempt, after which finish_connect answers as it does for a stream
    // that never began one.
    earlier.stream.close();
    EXPECT_FALSE(earlier.stream.connecting());
    EXPECT_EQ(earlier.stream.finish_connect(in_ms(100)), StreamError::closed);
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

}  // namespace
