/*
 * Drives a Backend through discovery, connecting, polling and stopping, with a discovery function
 * handed to its constructor so that each test decides what is found. A finished discovery is
 * handed out by one call only, so the tests keep that result and build the profiles for connect
 * from its candidates. Those profiles are matched against what the same backend located, which is
 * why discovery has to come first. The tests that need a live HTTP client run inside a private
 * network and are skipped where it cannot be set up.
 */
#include "desktop/backend/backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/trace/trace_sink.h"
#include "desktop/clock/engine_clock.h"
#include "support/trace_test_support.h"
#include "support/private_lan.h"
#include "support/run_test_support.h"
#include "support/stderr_capture.h"

namespace {

using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::platform::DiagnosticDiscovery;
using tessaline::platform::DiagnosticRequest;

// Waits (bounded) until the backend's discovery reports done.
DiagnosticDiscovery finished_discovery(desktop::Backend& backend) {
  // 500 tries 10 ms apart give the task about five seconds. The finished result is returned from
  // the very call that delivered it, because asking again would find it gone. On running out, the
  // failure is recorded without ending the test, and the empty result then fails the caller's own
  // checks.
  for (int i = 0; i < 500; ++i) {
    DiagnosticDiscovery discovery = backend.discovery();
    if (discovery.done) return discovery;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "discovery never finished";
  return {};
}

// Reads the engine clock that the snapshot stamps are compared with, in 5 ms steps, and returns at
// once when the moment has already passed.
void wait_until(std::uint64_t engine_ms) {
  while (desktop::now_ms() < engine_ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(Backend, DiscoveryIsTakenOnceWhenTheTaskFinishes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The task blocks on the shared future, so the unfinished state below can be checked without
  // racing it. The candidate is added only for the exact target and port of the request, so
  // finding one at the end also proves that both reached the task unchanged.
  desktop::Backend backend([released](const std::string& target, std::uint16_t port) {
    released.wait();
    desktop::DiscoveryResult result;
    if (target == "192.168.1.20" && port == 80) {
      result.located.push_back(run_test::located(PrinterProtocol::moonraker, 80));
    }
    result.incomplete = true;
    return result;
  });
  DiagnosticRequest request;
  request.target = "192.168.1.20";
  request.port = 80;
  ASSERT_TRUE(backend.discover(request));

  const DiagnosticDiscovery early = backend.discovery();
  EXPECT_FALSE(early.done);
  EXPECT_EQ(early.percent, 0u);
  EXPECT_TRUE(backend.discovering());

  release.set_value();
  const DiagnosticDiscovery done = finished_discovery(backend);
  EXPECT_EQ(done.percent, 100u);
  EXPECT_TRUE(done.incomplete);
  EXPECT_EQ(done.candidates.size(), 1u);
  EXPECT_FALSE(backend.discovering());

  // The previous call took the result, so this one reports the idle state: not done and no
  // candidates.
  const DiagnosticDiscovery again = backend.discovery();
  EXPECT_FALSE(again.done);
  EXPECT_TRUE(again.candidates.empty());
}

TEST(Backend, CancelledDiscoveryIsTakenButOffersNoCandidates) {
  desktop::Backend backend(run_test::finds({run_test::located(PrinterProtocol::moonraker, 7125)}));
  backend.discover({});
  // The task may already have finished by now; the expectations hold either way. Cancelling
  // empties the candidates but still delivers a done result, and located() keeps the one printer
  // that was found.
  backend.cancel_discovery();
  const DiagnosticDiscovery done = finished_discovery(backend);
  EXPECT_TRUE(done.candidates.empty());
  EXPECT_FALSE(backend.discovering());
  EXPECT_EQ(backend.located().size(), 1u);
}

// The exception is raised in the task and comes out of a later discovery() call, not out of
// discover(). That call must also let go of the task, so that discovering() turns false.
TEST(Backend, FailedDiscoveryTaskThrowsFromDiscoveryAndIsReleased) {
  desktop::Backend backend([](const std::string&, std::uint16_t) -> desktop::DiscoveryResult {
    throw std::runtime_error("no thread for a lane");
  });
  backend.discover({});
  bool thrown = false;
  for (int i = 0; i < 500 && !thrown; ++i) {
    try {
      (void)backend.discovery();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(backend.discovering());
}

// Candidates keep the order in which the printers were located, and their ids count from 1, so
// c[0] has id 1 and c[1] has id 2. Each printer below carries the fields that one group of checks
// reads back.
TEST(Backend, CandidatesCarryWhatDiscoveryLearned) {
  desktop::Located k1 = run_test::located(PrinterProtocol::moonraker, 7125, "K1");
  k1.identity.brand = "Creality";
  k1.identity.firmware_version = "v0.12";
  desktop::Located hinted = run_test::located(PrinterProtocol::moonraker, 80);
  hinted.credentials_hint = true;
  hinted.identity.supported = false;
  desktop::Located prusa = run_test::located(PrinterProtocol::prusalink, 80, "MK4");
  desktop::Located sdcp = run_test::located(PrinterProtocol::elegoo_sdcp, 3030, "Saturn 4 Ultra");
  sdcp.identity.serial = "0123456789abcdef";
  sdcp.network_identity = "fedcba9876543210";
  // Differs from sdcp only in having its network identity equal to its serial. The candidate then
  // leaves the network identity empty, while sdcp, where the two differ, keeps it.
  desktop::Located same = sdcp;
  same.network_identity = same.identity.serial;
  desktop::Located anycubic = run_test::located(PrinterProtocol::anycubic_kobra_signed, 18910);
  anycubic.identity.control_mode = "lan";
  anycubic.identity.model_id = "20025";
  anycubic.identity.evidence = R"({"verdict":"lan"})";
  anycubic.identity.advertised_model = "Kobra S1";
  anycubic.identity.eligible = true;

  desktop::Backend backend(run_test::finds({k1, hinted, prusa, sdcp, same, anycubic}));
  backend.discover({});
  const DiagnosticDiscovery done = finished_discovery(backend);
  ASSERT_EQ(done.candidates.size(), 6u);
  const auto& c = done.candidates;

  EXPECT_EQ(c[0].profile.id, 1u);
  EXPECT_EQ(c[0].profile.display_name, "K1");
  EXPECT_EQ(c[0].profile.model, "K1");
  EXPECT_EQ(c[0].profile.manufacturer, "Creality");
  // Port 7125 stays in the endpoint, while port 80 of the next candidate is dropped as the HTTP
  // default. connect compares this text, so its form matters.
  EXPECT_EQ(c[0].profile.endpoint, "http://198.51.100.7:7125");
  EXPECT_EQ(c[0].firmware_version, "v0.12");
  EXPECT_FALSE(c[0].needs_credentials);
  EXPECT_TRUE(c[0].supported);

  EXPECT_EQ(c[1].profile.id, 2u);
  // No name was given for this printer, so the display name falls back to the name of its
  // protocol, as it does for c[5].
  EXPECT_EQ(c[1].profile.display_name, "moonraker");
  EXPECT_EQ(c[1].profile.endpoint, "http://198.51.100.7");
  EXPECT_TRUE(c[1].needs_credentials) << "the lane's hint";
  EXPECT_FALSE(c[1].supported);

  EXPECT_TRUE(c[2].needs_credentials) << "PrusaLink always needs credentials";
  EXPECT_EQ(c[3].profile.serial, "0123456789abcdef");
  EXPECT_EQ(c[3].profile.network_identity, "fedcba9876543210");
  EXPECT_FALSE(c[3].needs_credentials);
  EXPECT_EQ(c[4].profile.network_identity, "") << "same as the serial";

  EXPECT_TRUE(c[5].needs_credentials);
  EXPECT_EQ(c[5].profile.display_name, "anycubic_kobra_signed");
  EXPECT_EQ(c[5].control_mode, "lan");
  EXPECT_EQ(c[5].model_id, "20025");
  EXPECT_EQ(c[5].evidence, R"({"verdict":"lan"})");
  EXPECT_EQ(c[5].advertised_model, "Kobra S1");
  EXPECT_TRUE(c[5].eligible);
  // Discovery must not fill in credentials: the key is empty and the mode is 0 even for candidates
  // that need them.
  for (const auto& candidate : c) {
    EXPECT_TRUE(candidate.profile.api_key.empty());
    EXPECT_EQ(candidate.profile.http_auth_mode, 0u);
  }
}

TEST(Backend, ConnectRefusesWhatDiscoveryDidNotLocate) {
  desktop::Backend backend(run_test::finds({run_test::located(PrinterProtocol::moonraker, 7125),
                                            run_test::located(PrinterProtocol::octoprint, 80)}));
  backend.discover({});
  const DiagnosticDiscovery done = finished_discovery(backend);
  ASSERT_EQ(done.candidates.size(), 2u);

  StderrCapture capture;
  ASSERT_TRUE(capture.ok());
  // Each altered profile breaks one thing: id 3 is one past the two located, the added slash makes
  // the endpoint text differ, and id 0 lies below the first id. The last profile in the loop is
  // unaltered and is refused too, so matching the discovery is not enough to connect.
  PrinterProfile unknown = done.candidates[1].profile;
  unknown.id = 3;
  PrinterProfile slash = done.candidates[0].profile;
  slash.endpoint += "/";
  PrinterProfile none = done.candidates[0].profile;
  none.id = 0;
  for (const PrinterProfile& profile : {unknown, slash, none, done.candidates[0].profile}) {
    EXPECT_FALSE(backend.connect(profile, false)) << profile.id << " " << profile.endpoint;
    EXPECT_FALSE(backend.running());
  }
  backend.stop();
  EXPECT_EQ(capture.take(), "") << "nothing opened, nothing to announce";
}

TEST(Backend, StopOfAPrinterThatNeverCameOnlineRecordsNothing) {
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  // The sink is the one shared by the whole process, so the test opens a session on it, drains
  // that session's token to see whether the backend recorded anything, and stops it again for
  // later tests.
  ASSERT_TRUE(sink.begin(7, "p1", "s7", "moonraker", false));
  desktop::Backend backend(run_test::finds({run_test::located(PrinterProtocol::moonraker, 7125)}));
  backend.discover({});
  const DiagnosticDiscovery done = finished_discovery(backend);
  ASSERT_EQ(done.candidates.size(), 1u);
  EXPECT_FALSE(backend.connect(done.candidates[0].profile, false));
  backend.stop();
  EXPECT_TRUE(trace_test::drain(sink, 7).empty());
  sink.stop();
}

TEST(Backend, HttpClientsOpenOnTheirPrinterAndARefusedOneIsNotPolledLater) {
  const bool ran = private_lan::run([] {
    const std::string address = private_lan::peer().address;
    // The order fixes the ids used below: octoprint 1, moonraker 2, tinymaker 3.
    desktop::Backend backend(run_test::finds({run_test::located(PrinterProtocol::octoprint, 80, {}, address),
                                              run_test::located(PrinterProtocol::moonraker, 7125, {}, address),
                                              run_test::located(PrinterProtocol::tinymaker, 80, {}, address)}));
    backend.discover({});
    const DiagnosticDiscovery done = finished_discovery(backend);
    ASSERT_EQ(done.candidates.size(), 3u);
    PrinterProfile octoprint = done.candidates[0].profile;

    StderrCapture capture;
    ASSERT_TRUE(capture.ok());
    // Without a key the OctoPrint client refuses to start.
    EXPECT_FALSE(backend.connect(octoprint, false));
    EXPECT_FALSE(backend.running());
    ASSERT_TRUE(backend.connect(done.candidates[1].profile, false));
    // The next printer is asked (nobody answers on this LAN); the client the
    // refused connect left behind must not stand in for its session.
    const std::uint64_t sent_before = private_lan::packets_sent();
    // The packet count rises across this call, so printer() itself does the asking. Id 2 shows
    // that the snapshot belongs to the moonraker session and not to the refused client.
    const tessaline::core::PrinterSnapshot snapshot = backend.printer();
    EXPECT_GT(private_lan::packets_sent(), sent_before);
    EXPECT_EQ(snapshot.printer_id, 2u);
    EXPECT_EQ(snapshot.connection, tessaline::core::ConnectionState::offline);
    backend.stop();
    EXPECT_FALSE(backend.running());

    ASSERT_TRUE(backend.connect(done.candidates[2].profile, false));
    backend.stop();
    // The same profile that was refused earlier is accepted once it has a key, so a refusal does
    // not stick and the key plays no part in matching the discovery.
    octoprint.api_key = "lab-octo-key";
    ASSERT_TRUE(backend.connect(octoprint, false));
    backend.stop();
    // Only successful connects are announced, so octoprint appears once and last, although it was
    // tried first.
    EXPECT_EQ(capture.take(),
              "Observing moonraker printer 2.\nObserving tinymaker printer 3.\nObserving octoprint printer 1.\n");
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

TEST(Backend, EveryHttpFamilyIsPolledOncePerHttpIntervalAndARefusedOneNever) {
  const bool ran = private_lan::run([] {
    const std::string address = private_lan::peer().address;
    StderrCapture capture;
    ASSERT_TRUE(capture.ok());
    // All the backends stay alive together so that their intervals overlap; the test then waits
    // for roughly one interval instead of one per family.
    std::vector<std::unique_ptr<desktop::Backend>> backends;
    for (PrinterProtocol family : {PrinterProtocol::moonraker, PrinterProtocol::prusalink,
                                   PrinterProtocol::octoprint, PrinterProtocol::tinymaker}) {
      auto backend =
          std::make_unique<desktop::Backend>(run_test::finds({run_test::located(family, 80, {}, address)}));
      backend->discover({});
      const DiagnosticDiscovery done = finished_discovery(*backend);
      ASSERT_EQ(done.candidates.size(), 1u);
      PrinterProfile profile = done.candidates[0].profile;
      if (family == PrinterProtocol::octoprint) {
        // Refused without a key: nothing is left to poll.
        ASSERT_FALSE(backend->connect(profile, false));
        const std::uint64_t sent_before = private_lan::packets_sent();
        const tessaline::core::PrinterSnapshot untouched = backend->printer();
        EXPECT_EQ(private_lan::packets_sent(), sent_before);
        // Id 0 and stamp 0 are the values of a snapshot that no poll has filled.
        EXPECT_EQ(untouched.printer_id, 0u);
        EXPECT_EQ(untouched.updated_at_ms, 0u);
      }
      profile.api_key = "lab-key";
      ASSERT_TRUE(backend->connect(profile, false)) << static_cast<int>(family);
      backends.push_back(std::move(backend));
    }
    // From here every request fails at once, so that the length of a poll
    // (up to its deadline against a silent peer) cannot hide the interval.
    ASSERT_EQ(std::system("ip route add unreachable 10.213.0.2/32"), 0);

    std::vector<std::uint64_t> polled_at;
    // The first call on each backend polls at once, and its stamp is the start from which that
    // backend's interval is measured.
    for (auto& backend : backends) {
      const tessaline::core::PrinterSnapshot snapshot = backend->printer();
      EXPECT_EQ(snapshot.printer_id, 1u);
      EXPECT_EQ(snapshot.connection, tessaline::core::ConnectionState::offline);
      polled_at.push_back(snapshot.updated_at_ms);
    }
    // A poll stamps the snapshot when it ends: an unchanged stamp is no poll.
    for (std::size_t i = 0; i < backends.size(); ++i) {
      // Looks 300 ms before the interval ends, which leaves room for a late wake-up. If the
      // interval were 2000 ms, a stamp of 10000 would be checked at 11700 and must still read
      // 10000.
      wait_until(polled_at[i] + desktop::http_poll_ms - 300);
      EXPECT_EQ(backends[i]->printer().updated_at_ms, polled_at[i]) << "polled before its interval, " << i;
    }
    for (std::size_t i = 0; i < backends.size(); ++i) {
      // Counted from the same first stamp, since the early look did not poll. For a backend whose
      // interval has already run out the wait returns at once, and the next call must poll and
      // leave a later stamp.
      wait_until(polled_at[i] + desktop::http_poll_ms);
      EXPECT_GT(backends[i]->printer().updated_at_ms, polled_at[i]) << "not polled after its interval, " << i;
      backends[i]->stop();
    }
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

}  // namespace
