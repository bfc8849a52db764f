// Bambu printers in the lab (lab/sims/bambu_printer.py, leaves from the lab
// CA, which lab_tests trusts beside the maker's anchors): the session, the
// certificate probe and the SSDP lane. Each suite's lab says which printer
// stands at which index.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/bambu_certificate_probe.h"
#include "desktop/discovery/bambu_discovery.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/printers/bambu/bambu_session.h"
#include "lab_environment.h"
#include "session_polling.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::JobPhase;
using tessaline::core::PrinterSnapshot;

constexpr const char* p1s_serial = "01P00A000000001";
constexpr const char* lab_code = "Lab1Code";

tessaline::core::PrinterProfile profile(const char* serial = p1s_serial, const char* access_code = lab_code) {
  tessaline::core::PrinterProfile p;
  p.id = 3;
  p.protocol = tessaline::core::PrinterProtocol::bambu_lan;
  p.serial = serial;
  p.access_code = access_code;
  p.model = "P1S";
  return p;
}

std::string address(int index) { return lab::printer(8883, index).address; }

// The simulator's request log (--request-log auto), one entry per line.
std::vector<std::string> request_log(int index) {
  std::ifstream file("/tmp/bambu-requests-" + address(index) + ".log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& wanted) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line == wanted;
  return count;
}

struct Started {
  desktop::BambuSession session;
  std::uint64_t at = 0;
};

void start(Started& s, int index, const tessaline::core::PrinterProfile& p = profile(), bool media = false) {
  ASSERT_FALSE(address(index).empty()) << "run inside the printer lab";
  s.at = desktop::now_ms();
  ASSERT_TRUE(s.session.start(address(index), p, media));
}

using lab::offline;
using lab::online;
using lab::poll_for;
using lab::poll_until;

// ---- the session -------------------------------------------------------------

// p0: a P1S with the lab's access code.
TEST(BambuSessionLab, StartRefusesWhatCannotBeThePrinter) {
  desktop::BambuSession session;
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  const struct {
    const char* serial;
    const char* code;
  } refused[] = {
      {"01P00A0", lab_code}, {"01P00A000000001012345678901234567", lab_code}, {"01P00A-00000001", lab_code},
      {p1s_serial, "Lab1Cod"}, {p1s_serial, "Lab1Code9"}, {p1s_serial, "Lab-Code"}, {p1s_serial, ""},
  };
  for (const auto& r : refused) EXPECT_FALSE(session.start(address(0), profile(r.serial, r.code), true)) << r.serial << " " << r.code;
  EXPECT_FALSE(session.start("8.8.8.8", profile(), true)) << "not a local peer";
  EXPECT_FALSE(session.start(lab::env("LAB_SCANNER_ADDR"), profile(), true)) << "this machine";
  EXPECT_EQ(session.poll().connection, ConnectionState::stopped) << "nothing was kept";
  EXPECT_EQ(lab::lan_packets_sent(), sent) << "and nothing sent";
}

TEST(BambuSessionLab, PrinterIsObservedAndAWrongCodeIsRefused) {
  Started s;
  start(s, 0);
  EXPECT_EQ(s.session.poll().connection, ConnectionState::connecting);
  const PrinterSnapshot first = poll_until(s.session, 4000, online);
  ASSERT_EQ(first.connection, ConnectionState::online);
  EXPECT_EQ(first.printer_id, 3u);
  EXPECT_TRUE(first.job.available);
  EXPECT_EQ(first.job.toolhead_count, 1u);
  EXPECT_TRUE(first.job.toolheads[0].current_known);
  EXPECT_FLOAT_EQ(first.job.toolheads[0].diameter_mm, 0.4f);
  ASSERT_EQ(first.job.materials.slots.size(), 4u) << "the full report's AMS";
  EXPECT_EQ(first.job.materials.slots[1].material, "PETG");
  EXPECT_EQ(first.job.materials.slots[1].remaining_percent, -1) << "an untagged spool stays unknown";
  EXPECT_FALSE(first.job.materials.slots[2].installed);
  EXPECT_EQ(first.job.warning_codes, std::vector<std::uint64_t>{0x0300010000010007});
  EXPECT_TRUE(first.job.light_supported && first.job.light_on);
  EXPECT_TRUE(first.job.speed_known);

  // The job runs on: idle, preparing, printing, finished.
  std::set<JobPhase> phases{first.job.phase};
  std::uint64_t last_update = first.updated_at_ms;
  const std::uint64_t end = desktop::now_ms() + 20000;
  while (desktop::now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const PrinterSnapshot now = s.session.poll();
    ASSERT_EQ(now.connection, ConnectionState::online);
    EXPECT_GE(now.updated_at_ms, last_update);
    last_update = now.updated_at_ms;
    phases.insert(now.job.phase);
  }
  EXPECT_TRUE(phases.count(JobPhase::printing) && phases.count(JobPhase::completed)) << phases.size();
  EXPECT_GT(last_update, first.updated_at_ms + 15000) << "partial reports keep coming";
  EXPECT_EQ(count_of(request_log(0), "mqtt get_version"), 1u);
  EXPECT_EQ(count_of(request_log(0), "camera login ok"), 0u) << "no camera sample without media";

  Started wrong;
  start(wrong, 0, profile(p1s_serial, "Not2Code"));
  const PrinterSnapshot refused = poll_until(wrong.session, 3000, offline);
  EXPECT_EQ(refused.connection, ConnectionState::offline);
  EXPECT_LT(desktop::now_ms() - wrong.at, 2000u);
}

TEST(BambuSessionLab, CameraIsSampledOnceAfterTheFirstReport) {
  Started s;
  start(s, 0, profile(), true);
  ASSERT_EQ(poll_until(s.session, 4000, online).connection, ConnectionState::online);
  poll_for(s.session, 1500);
  EXPECT_EQ(count_of(request_log(0), "camera login ok"), 1u);
  poll_for(s.session, 1000);
  EXPECT_EQ(count_of(request_log(0), "camera login ok"), 1u) << "one sample per session";
  EXPECT_EQ(s.session.poll().connection, ConnectionState::online);
}

// p1 a leaf with another common name, p2 a leaf of an unknown CA, p3 the
// serial twice as common name, p4 a leaf marked as a CA, p5 a handshake that
// never comes.
TEST(BambuSessionLab, CertificatesAreHeldToTheAnchorsAndTheSerial) {
  const struct {
    int index;
    bool observed;
    const char* what;
  } cases[] = {
      {1, false, "another common name"},
      {2, false, "an unknown CA"},
      // The session wants a chain to the anchors and the serial as the
      // name; the certificate identity's stricter form is discovery's.
      {3, true, "the serial twice"},
      {4, true, "a CA leaf"},
  };
  for (const auto& c : cases) {
    Started s;
    start(s, c.index);
    const PrinterSnapshot end = poll_until(s.session, 4000, [](const PrinterSnapshot& p) { return online(p) || offline(p); });
    EXPECT_EQ(end.connection, c.observed ? ConnectionState::online : ConnectionState::offline) << c.what;
    if (!c.observed) {
      EXPECT_LT(desktop::now_ms() - s.at, 1000u) << c.what << " fails at once";
    }
  }
  Started stalled;
  start(stalled, 5);
  const PrinterSnapshot early = poll_until(stalled.session, 13000, offline);
  ASSERT_EQ(early.connection, ConnectionState::offline);
  const std::uint64_t took = desktop::now_ms() - stalled.at;
  EXPECT_GE(took, 10000u) << "the handshake's 10 s";
  EXPECT_LT(took, 11800u);
}

// p0 falls silent 4 s after its job starts and answers each "pushall"; p1
// falls silent too and answers no more "pushall".
TEST(BambuSessionLab, SilentPrinterIsAskedAgainAndDroppedOnlyAfterAMinute) {
  Started answering;
  Started deaf;
  start(answering, 0);
  start(deaf, 1);
  std::uint64_t deaf_online_until = 0;
  std::uint64_t deaf_offline_at = 0;
  const std::uint64_t end = answering.at + 72000;
  while (desktop::now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const PrinterSnapshot a = answering.session.poll();
    ASSERT_NE(a.connection, ConnectionState::offline) << "at " << desktop::now_ms() - answering.at << " ms";
    const PrinterSnapshot d = deaf.session.poll();
    if (online(d)) deaf_online_until = desktop::now_ms();
    if (offline(d) && deaf_offline_at == 0) deaf_offline_at = desktop::now_ms();
  }
  EXPECT_EQ(answering.session.poll().connection, ConnectionState::online);
  EXPECT_GE(count_of(request_log(0), "mqtt pushall"), 3u) << "asked at the start and after each half minute";
  EXPECT_GE(count_of(request_log(1), "mqtt pushall"), 2u);
  ASSERT_NE(deaf_offline_at, 0u) << "a printer silent for a minute is dropped";
  EXPECT_GT(deaf_online_until - deaf.at, 40000u) << "not at half a minute";
  EXPECT_GE(deaf_offline_at - deaf.at, 63000u);
  EXPECT_LT(deaf_offline_at - deaf.at, 67000u);
}

// ---- the certificate probe ---------------------------------------------------

// p0 a P1S, p1 another printer's serial as common name, p2 an unknown CA,
// p3 two common names, p4 a CA leaf, p5 a stalled handshake, p6 an X1
// Carbon, p7 an H2D.
TEST(BambuCertificateProbeLab, PrintersAreKnownByTheirCertificateAndNothingElseIs) {
  struct Probe {
    int index;
    const char* model;  // null: nothing recognised
    const char* serial;
    std::uint64_t max_ms;
  };
  const Probe probes[] = {
      // p1's certificate names another printer: with no name expected, that is who answered.
      {0, "P1S", "01P00A000000001", 1000}, {1, "P1S", "01P99Z000000009", 1000}, {2, nullptr, nullptr, 1000},
      {3, nullptr, nullptr, 1000},         {4, nullptr, nullptr, 1000}, {5, nullptr, nullptr, 11500},
      {6, "X1C", "00M00A000000001", 1000}, {7, "H2D", "09400A000000001", 1000},
  };
  // Discovery runs several probes at once: so does this test.
  struct Outcome {
    std::optional<tessaline::platform::PrinterDiscoveryIdentity> identity;
    std::uint64_t took_ms = 0;
  };
  std::vector<std::future<Outcome>> running;
  for (const Probe& probe : probes) {
    running.push_back(std::async(std::launch::async, [host = address(probe.index)] {
      const std::uint64_t started = desktop::now_ms();
      Outcome outcome;
      outcome.identity = desktop::bambu_certificate_probe(host);
      outcome.took_ms = desktop::now_ms() - started;
      return outcome;
    }));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    const Outcome outcome = running[i].get();
    const Probe& probe = probes[i];
    EXPECT_LE(outcome.took_ms, probe.max_ms) << probe.index;
    if (probe.model == nullptr) {
      EXPECT_FALSE(outcome.identity) << probe.index;
      continue;
    }
    ASSERT_TRUE(outcome.identity) << probe.index;
    EXPECT_EQ(outcome.identity->protocol, tessaline::core::PrinterProtocol::bambu_lan);
    EXPECT_EQ(outcome.identity->model, probe.model);
    EXPECT_EQ(outcome.identity->serial, probe.serial);
    EXPECT_TRUE(outcome.identity->supported);
    std::printf("probe of %s (%s): %llu ms\n", probe.serial, probe.model,
                static_cast<unsigned long long>(outcome.took_ms));
  }
  EXPECT_GE(running.size(), 8u);

  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  EXPECT_FALSE(desktop::bambu_certificate_probe("8.8.8.8"));
  EXPECT_EQ(lab::lan_packets_sent(), sent) << "a host that is no local peer is never asked";
  const std::string network = lab::env("LAB_NETWORK");
  const std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(desktop::bambu_certificate_probe(network.substr(0, network.rfind('.')) + ".200"));
  EXPECT_LT(desktop::now_ms() - started, 1300u) << "a host that never answers: the 1 s connect";
}

// ---- the SSDP lane -----------------------------------------------------------

std::vector<desktop::BambuPeer> listen_for(desktop::BambuDiscovery& lane, std::uint64_t ms,
                                           std::size_t* most_in_one_poll = nullptr) {
  std::vector<desktop::BambuPeer> all;
  const std::uint64_t end = desktop::now_ms() + ms;
  while (desktop::now_ms() < end) {
    std::vector<desktop::BambuPeer> peers = lane.poll();
    std::set<std::string> addresses;
    for (const desktop::BambuPeer& peer : peers) EXPECT_TRUE(addresses.insert(peer.address).second) << "once per poll";
    if (most_in_one_poll != nullptr) *most_in_one_poll = std::max(*most_in_one_poll, peers.size());
    for (desktop::BambuPeer& peer : peers) all.push_back(std::move(peer));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return all;
}

// A UDP socket of another program on this computer, bound to `address` and
// `port`, sharing the port (address and port reuse) or holding it alone;
// with the bind's errno, 0 when it bound.
std::pair<desktop::ScopedFd, int> other_program_socket(const std::string& address, std::uint16_t port, bool share) {
  desktop::ScopedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
  const int on = 1;
  if (share) {
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  const int bound = bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  const int error = bound == 0 ? 0 : errno;
  return {std::move(socket), error};
}

// p0 a P1S, p1 one whose announcements carry a serial with a hyphen, p2 one
// that announces nothing.
TEST(BambuDiscoveryLab, TargetIsSearchedByUnicastAndByTheGroupInTurn) {
  desktop::BambuDiscovery lane(address(0));
  EXPECT_TRUE(lane.awaiting_announcement());
  const std::vector<desktop::BambuPeer> peers = listen_for(lane, 7000);
  ASSERT_FALSE(peers.empty());
  for (const desktop::BambuPeer& peer : peers) {
    EXPECT_EQ(peer.address, address(0));
    EXPECT_EQ(peer.identity.protocol, tessaline::core::PrinterProtocol::bambu_lan);
    EXPECT_EQ(peer.identity.model, "P1S");
    EXPECT_EQ(peer.identity.serial, p1s_serial);
    EXPECT_TRUE(peer.identity.supported);
  }
  std::vector<std::string> searches;
  for (const std::string& line : request_log(0)) {
    if (line.rfind("search ", 0) == 0) searches.push_back(line);
  }
  const std::vector<std::string> expected{
      "search unicast 1990", "search unicast 2021", "search group 1990", "search group 2021",
      "search unicast 1990", "search unicast 2021", "search group 1990", "search group 2021",
      "search unicast 1990", "search unicast 2021"};
  EXPECT_EQ(searches, expected) << "five searches, one second apart, never a sixth";
}

TEST(BambuDiscoveryLab, WholeLanHearsValidAnnouncementsOnly) {
  desktop::BambuDiscovery lane("");
  std::size_t most = 0;
  const std::vector<desktop::BambuPeer> peers = listen_for(lane, 5000, &most);
  std::set<std::string> senders;
  for (const desktop::BambuPeer& peer : peers) senders.insert(peer.address);
  EXPECT_EQ(senders, std::set<std::string>{address(0)}) << "a bad serial and silence find nothing";
  EXPECT_LE(most, 16u);
}

// Slicers on the same computer listen on the announcement ports too. One
// that shares port 2021 hears the printer's broadcasts as the lane does; one
// that holds port 1990 for itself leaves the lane port 2021 alone.
TEST(BambuDiscoveryLab, AnnouncementPortsAreSharedWithOtherListeners) {
  auto [slicer_2021, error_2021] = other_program_socket("0.0.0.0", 2021, true);
  auto [slicer_1990, error_1990] = other_program_socket("0.0.0.0", 1990, false);
  ASSERT_EQ(error_2021, 0);
  ASSERT_EQ(error_1990, 0);
  desktop::BambuDiscovery lane("");
  ASSERT_TRUE(lane.awaiting_announcement()) << "port 2021 opened beside the slicer";
  const std::vector<desktop::BambuPeer> peers = listen_for(lane, 4500);
  EXPECT_FALSE(peers.empty()) << "the broadcast announcement reached the lane";
  char buffer[2048];
  bool slicer_heard = false;
  while (recv(slicer_2021.get(), buffer, sizeof buffer, 0) > 0) slicer_heard = true;
  EXPECT_TRUE(slicer_heard) << "and the slicer";
}

// A program that holds both announcement ports on this computer's LAN
// address and shares neither: the lane's shared wildcard binds are refused,
// so it listens on the group address instead, where the printer's multicast
// announcements (port 1990) still arrive.
TEST(BambuDiscoveryLab, PortsHeldByAnotherProgramAreHeardOnTheGroupAddress) {
  const std::string scanner = lab::env("LAB_SCANNER_ADDR");
  auto [holder_1990, held_1990] = other_program_socket(scanner, 1990, false);
  auto [holder_2021, held_2021] = other_program_socket(scanner, 2021, false);
  ASSERT_EQ(held_1990, 0);
  ASSERT_EQ(held_2021, 0);
  for (const std::uint16_t port : {std::uint16_t{1990}, std::uint16_t{2021}}) {
    EXPECT_EQ(other_program_socket("0.0.0.0", port, true).second, EADDRINUSE) << port << ": a shared wildcard bind is refused";
  }

  desktop::BambuDiscovery lane("");
  ASSERT_TRUE(lane.awaiting_announcement()) << "the lane opened its ports on the group address";
  bool heard = false;
  const std::uint64_t deadline = desktop::now_ms() + 10000;
  while (!heard && desktop::now_ms() < deadline) {
    for (const desktop::BambuPeer& peer : lane.poll()) heard = heard || peer.address == address(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(heard) << "the printer's announcement to the group reached the lane";
}

TEST(BambuDiscoveryLab, RefusedTargetLeavesTheLaneSilent) {
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  desktop::BambuDiscovery lane("8.8.8.8");
  EXPECT_FALSE(lane.awaiting_announcement());
  EXPECT_TRUE(lane.poll().empty());
  EXPECT_EQ(lab::lan_packets_sent(), sent);
}

}  // namespace
