// The Elegoo CC2 session against simulated printers (lab/sims/cc2_printer.py):
// a real broker (mosquitto) with the printer as its client, and scripted
// brokers (--raw) for what a real one never does. Each suite's lab says which
// printer stands at which index.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/printers/elegoo_cc2/cc2_session.h"
#include "lab_environment.h"
#include "session_polling.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::JobPhase;
using tessaline::core::PrinterSnapshot;
using lab::offline;
using lab::online;
using lab::poll_for;
using lab::poll_until;

constexpr const char* lab_serial = "F01CC2LAB0001";
constexpr const char* lab_code = "lab-cc2-code-7K";

tessaline::core::PrinterProfile profile(const char* access_code = lab_code) {
  tessaline::core::PrinterProfile p;
  p.id = 4;
  p.protocol = tessaline::core::PrinterProtocol::elegoo_cc2;
  p.serial = lab_serial;
  p.access_code = access_code;
  p.model = "Centauri Carbon 2";
  return p;
}


struct Started {
  desktop::Cc2Session session;
  std::uint64_t at = 0;
};

// A session started towards printer `index`; fails the test when refused.
void start(Started& s, int index, const tessaline::core::PrinterProfile& p = profile()) {
  ASSERT_FALSE(lab::printer(1883, index).address.empty()) << "run inside the printer lab";
  s.at = desktop::now_ms();
  ASSERT_TRUE(s.session.start(lab::printer(1883, index), p));
}

// Ends within `ms`, offline, and stays offline at the current time.
void expect_ends_within(Started& s, std::uint64_t ms, const char* what) {
  const PrinterSnapshot end = poll_until(s.session, ms + 1000, offline);
  ASSERT_EQ(end.connection, ConnectionState::offline) << what;
  const std::uint64_t took = desktop::now_ms() - s.at;
  EXPECT_LE(took, ms) << what;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const PrinterSnapshot later = s.session.poll();
  EXPECT_EQ(later.connection, ConnectionState::offline) << what;
  EXPECT_GT(later.updated_at_ms, end.updated_at_ms) << what << ": an ended session reports the current time";
  EXPECT_EQ(later.printer_id, 4u);
}

// Raw brokers: p0 connack-2, p1 connack-5, p2 suback-80, p3 suback-qos1,
// p4 qos1-publish, p5 big-packet, p6 a printer whose registration says
// "too many clients", p7 another "sn" in status replies (mosquitto).
TEST(Cc2SessionLab, StartRefusesWhatIsNoCc2PrinterOnTheLan) {
  desktop::Cc2Session session;
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  EXPECT_FALSE(session.start(lab::printer(80, 0), profile())) << "another port";
  desktop::Endpoint public_host = lab::printer(1883, 0);
  public_host.address = "8.8.8.8";
  EXPECT_FALSE(session.start(public_host, profile()));
  tessaline::core::PrinterProfile dotted = profile();
  dotted.serial = "F01.CC2";
  EXPECT_FALSE(session.start(lab::printer(1883, 0), dotted)) << "a serial with a dot";
  EXPECT_EQ(session.poll().connection, ConnectionState::stopped) << "nothing was kept";
  EXPECT_EQ(lab::lan_packets_sent(), sent);
}

TEST(Cc2SessionLab, RefusalsOfTheBrokerEndTheSessionAtOnce) {
  const char* what[] = {"CONNACK 2", "CONNACK 5", "SUBACK 0x80", "SUBACK QoS 1", "a QoS 1 PUBLISH",
                        "a packet of 40000 bytes", "too many clients", "another serial"};
  for (int index = 0; index < 8; ++index) {
    Started s;
    start(s, index);
    expect_ends_within(s, 2000, what[index]);
  }
}

// p0 accepts TCP and never sends CONNACK; p1 registers and never answers a
// status request.
TEST(Cc2SessionLab, SilentBrokerEndsTheSessionAtTheStartDeadline) {
  for (int index = 0; index < 2; ++index) {
    Started s;
    start(s, index);
    const PrinterSnapshot early = poll_until(s.session, 11000, offline);
    EXPECT_EQ(early.connection, ConnectionState::connecting) << index;
    expect_ends_within(s, 12500, index == 0 ? "no CONNACK" : "no status reply");
    EXPECT_GE(desktop::now_ms() - s.at, 12000u) << index;
  }
}

// No printer: the lab's setup gives the scanner a permanent neighbour entry
// for an unused LAN address with a MAC that nobody owns, so the SYNs go out
// and the TCP handshake never completes.
desktop::Endpoint silent_host() {
  std::string network = lab::env("LAB_NETWORK");
  if (network.size() > 2 && network.ends_with(".0")) network.resize(network.size() - 2);
  desktop::Endpoint endpoint;
  endpoint.address = network.empty() ? std::string() : network + ".200";
  endpoint.port = 1883;
  return endpoint;
}

// The engine polls its session on its own loop, so a connect that waits for
// a handshake must never hold a poll longer than the short writable check:
// the session goes on connecting at the next poll and ends at the start
// deadline like any other silent printer.
TEST(Cc2SessionLab, HostThatNeverCompletesTheHandshakeHoldsNoPoll) {
  const desktop::Endpoint host = silent_host();
  ASSERT_FALSE(host.address.empty()) << "run inside the printer lab";
  Started s;
  s.at = desktop::now_ms();
  ASSERT_TRUE(s.session.start(host, profile()));
  const std::uint64_t sent = lab::lan_packets_sent();
  std::uint64_t longest_ms = 0;
  int polls = 0;
  PrinterSnapshot last;
  while (desktop::now_ms() - s.at < 14000) {
    const std::uint64_t before = desktop::now_ms();
    last = s.session.poll();
    longest_ms = std::max(longest_ms, desktop::now_ms() - before);
    ++polls;
    if (offline(last)) break;
    EXPECT_EQ(last.connection, ConnectionState::connecting);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::uint64_t offline_after_ms = last.updated_at_ms - s.at;
  const std::uint64_t packets = lab::lan_packets_sent() - sent;
  std::cout << "longest poll " << longest_ms << " ms, offline after " << offline_after_ms << " ms, " << polls
            << " polls, " << packets << " packets sent\n";
  ASSERT_EQ(last.connection, ConnectionState::offline);
  EXPECT_GT(packets, 0u) << "the handshake was tried";
  // One handshake goes on from poll to poll: its SYN and the kernel's
  // retries (8 in 12 s here), not a new connection at every poll (some 80).
  EXPECT_LE(packets, 20u);
  // The writable check waits 100 ms; the rest is room for a busy machine.
  EXPECT_LE(longest_ms, 350u) << "a poll held the engine's loop";
  EXPECT_GE(polls, 20) << "polls went on while the handshake was under way";
  EXPECT_GE(offline_after_ms, 12000u);
  EXPECT_LE(offline_after_ms, 12600u);
}

// p0 sends the SUBACK and the registration reply in one write, p1 writes
// every byte on its own, p2 puts a retained message and a foreign topic
// ahead of every reply: all three are observed.
TEST(Cc2SessionLab, PacketsAreFramedHoweverTheyArrive) {
  for (int index = 0; index < 3; ++index) {
    Started s;
    start(s, index);
    // Online well before the session's 12 s start deadline, however slowly
    // the bytes trickle in (p1 sleeps after each one, longer on a busy machine).
    const PrinterSnapshot first = poll_until(s.session, 11000, online);
    ASSERT_EQ(first.connection, ConnectionState::online) << index;
    EXPECT_EQ(first.printer_id, 4u);
    EXPECT_TRUE(first.job.available) << index;
    const PrinterSnapshot later = poll_for(s.session, 1500);
    EXPECT_EQ(later.connection, ConnectionState::online) << index;
    EXPECT_NE(later.job.phase, JobPhase::unknown) << index << ": the retained status was not taken";
  }
}

// p0: mosquitto with the lab printer's access code.
TEST(Cc2SessionLab, PrinterIsObservedAndKeptAfterTheStartDeadline) {
  Started s;
  start(s, 0);
  const PrinterSnapshot first = poll_until(s.session, 3000, online);
  ASSERT_EQ(first.connection, ConnectionState::online);
  EXPECT_EQ(first.job.toolhead_count, 1);
  EXPECT_TRUE(first.job.toolheads[0].current_known);
  const PrinterSnapshot later = poll_for(s.session, 14000);
  EXPECT_EQ(later.connection, ConnectionState::online) << "no time-out once a status arrived";
  EXPECT_GT(later.updated_at_ms, first.updated_at_ms);
  EXPECT_NE(later.job.phase, JobPhase::unknown);

  Started wrong;
  start(wrong, 0, profile("not-the-code"));
  expect_ends_within(wrong, 2000, "a wrong access code");
}

// p0: a printer that skips one push id 3 s after the registration and loses
// the reply to the second status request (asked at 6 s). The session asks
// again once that request has waited 15 s, and the printer comes back.
TEST(Cc2SessionLab, LostStatusReplyIsAskedForAgain) {
  Started s;
  start(s, 0);
  ASSERT_EQ(poll_until(s.session, 3000, online).connection, ConnectionState::online);
  const PrinterSnapshot during = poll_for(s.session, 14000);
  EXPECT_EQ(during.connection, ConnectionState::online) << "pushes before the gap are still fresh";
  // Past the push gap's freshness (about 18 s) and the new request (about 21 s).
  const PrinterSnapshot after = poll_for(s.session, 9000);
  EXPECT_EQ(after.connection, ConnectionState::online);
  EXPECT_GE(after.updated_at_ms, s.at + 21000) << "a new status arrived";
}

// p0: mosquitto for a printer without an access code of its own.
TEST(Cc2SessionLab, PrinterWithoutAnAccessCodeTakesTheFirmwareDefault) {
  Started s;
  start(s, 0, profile(""));
  EXPECT_EQ(poll_until(s.session, 3000, online).connection, ConnectionState::online);
}

}  // namespace
