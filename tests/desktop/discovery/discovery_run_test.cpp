/*
 * Checks what a DiscoveryRun prints and records, with fake services in place of the network. Tests
 * feed it through report_located, through lanes given to identify_lane, or through vendor lanes
 * opened by start_lanes, then call the matching collect method so that answers turn into reports.
 * Standard error is captured around those calls and parsed into lines, while take_located and
 * located_count show the records kept beside them. A lane's result appears after a collect call,
 * so the tests collect before they look at either side.
 */
#include "desktop/discovery/discovery_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "support/discovery_lines.h"
#include "platform/discovery/discovery_port_plan.h"
#include "support/stderr_capture.h"

using desktop::BonjourService;
using desktop::DiscoveryLane;
using desktop::DiscoveryRun;
using desktop::DiscoveryServices;
using desktop::Endpoint;
using discovery_test::Line;
using tessaline::core::PrinterProtocol;
using tessaline::platform::PrinterDiscoveryIdentity;

namespace {

// On the millisecond scale of desktop::now_ms() this is about 34.8 years. It lies ahead only while
// that clock does not count from 1970, since Unix time in milliseconds is already larger than
// 2^40.
constexpr std::uint64_t later = 1ull << 40;  // a deadline that never comes in a test

Endpoint at(const std::string& address, std::uint16_t port) {
  Endpoint endpoint;
  endpoint.address = address;
  endpoint.port = port;
  return endpoint;
}

// Sets supported to true, so a test that wants an unsupported printer has to clear the flag
// itself. Model and brand stay empty unless given.
PrinterDiscoveryIdentity identity(PrinterProtocol protocol, std::string model = {}, std::string brand = {}) {
  PrinterDiscoveryIdentity id;
  id.protocol = protocol;
  id.model = std::move(model);
  id.brand = std::move(brand);
  id.supported = true;
  return id;
}

// Runs `body` with standard error captured and returns the lines it printed.
template <typename Body>
std::vector<Line> printed(Body body) {
  // The capture must exist before body runs, or the first lines would go to the real standard
  // error and be missing from the result.
  StderrCapture capture;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a vector.
  EXPECT_TRUE(capture.ok());
  body();
  return discovery_test::parse_lines(capture.take());
}

// The future is ready at once. The promise dies on return, but its value is already stored in the
// shared state that the future keeps alive, so get() yields it instead of a broken-promise error.
std::future<bool> answered(bool value) {
  std::promise<bool> promise;
  promise.set_value(value);
  return promise.get_future();
}

// Builds a port whose reachability check has already ended, so identify_lane has an answer at hand
// and the test needs no port_reachable service.
DiscoveryLane lane(const std::string& address, std::uint16_t port, std::uint8_t family, bool reachable = true) {
  DiscoveryLane l;
  l.endpoint = at(address, port);
  l.family = family;
  l.reachable.result = answered(reachable);
  return l;
}

// Six reports give four lines and three records. The first makes printer 1, the second repeats its
// source and is silent, the third adds a source to printer 1, the next two make printers 2 and 3,
// and the last has no identity.
TEST(DiscoveryReporting, OnePrinterPerAddressPortAndProtocolWithOneFoundLinePerSource) {
  DiscoveryRun run("", later, DiscoveryServices{});
  const std::vector<Line> lines = printed([&] {
    run.report_located(at("10.0.0.5", 7125), identity(PrinterProtocol::moonraker, "Trident", "Voron"),
                       desktop::discovery_source::http_port_identity, false, {});
    // Same printer again from the same source: nothing at all.
    run.report_located(at("10.0.0.5", 7125), identity(PrinterProtocol::moonraker, "Other"),
                       desktop::discovery_source::http_port_identity, false, {});
    // Same printer from DNS-SD: a second FOUND line for printer 1; its data stays.
    run.report_located(at("10.0.0.5", 7125), identity(PrinterProtocol::moonraker, "Other"),
                       desktop::discovery_source::bonjour_http_identity, true, "abc");
    // Same host on port 80, and an unsupported identity: new printers.
    run.report_located(at("10.0.0.5", 80), identity(PrinterProtocol::octoprint, "OctoPrint"),
                       desktop::discovery_source::http_port_identity, false, {});
    PrinterDiscoveryIdentity unsupported = identity(PrinterProtocol::prusalink);
    unsupported.supported = false;
    run.report_located(at("10.0.0.6", 80), unsupported, desktop::discovery_source::http_port_identity, false, {});
    // A probe that recognised nothing must leave no line and no record, and must not use up a
    // printer id.
    run.report_located(at("10.0.0.7", 80), std::nullopt, desktop::discovery_source::http_port_identity, false, {});
  });

  ASSERT_EQ(lines.size(), 4u);
  const int ids[] = {1, 1, 2, 3};
  const char* sources[] = {"http_port_identity", "bonjour_http_identity", "http_port_identity",
                           "http_port_identity"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].keyword, "FOUND");
    EXPECT_EQ(lines[i].number("printer_id"), ids[i]);
    EXPECT_EQ(lines[i].text("source"), sources[i]);
  }
  EXPECT_EQ(lines[0].text("endpoint"), "10.0.0.5:7125");
  EXPECT_EQ(lines[0].text("model"), "Trident");
  EXPECT_EQ(lines[1].text("model"), "Other");  // the line shows this report's texts
  EXPECT_EQ(lines[2].text("protocol"), "octoprint");

  const std::vector<desktop::Located> located = run.take_located();
  ASSERT_EQ(located.size(), 3u);
  EXPECT_EQ(located[0].identity.model, "Trident");
  // The DNS-SD report of this printer passed true and "abc". Both still have their first values
  // here, so a later source adds a line but does not overwrite the record.
  EXPECT_FALSE(located[0].credentials_hint);
  EXPECT_TRUE(located[0].network_identity.empty());
  EXPECT_FALSE(located[2].identity.supported);
}

TEST(DiscoveryReporting, TheCapDropsNewPrintersButNotNewSourcesOfKnownOnes) {
  DiscoveryRun run("", later, DiscoveryServices{});
  const std::vector<Line> lines = printed([&] {
    for (int host = 1; host <= 26; ++host) {
      run.report_located(at("10.0.0." + std::to_string(host), 80), identity(PrinterProtocol::octoprint),
                         desktop::discovery_source::http_port_identity, false, {});
    }
    run.report_located(at("10.0.0.24", 80), identity(PrinterProtocol::octoprint),
                       desktop::discovery_source::bonjour_http_identity, false, {});
  });
  EXPECT_EQ(run.located_count(), desktop::max_located_printers);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.back().number("printer_id"), 24);
  EXPECT_EQ(lines.back().text("source"), "bonjour_http_identity");
}

// A text is replaced as a whole by an empty one when it is longer than 96 bytes or contains the
// endpoint's address or the identity's serial. Nothing is cut out of the middle.
TEST(DiscoveryReporting, FoundLinesHideTextsThatRevealAddressOrSerial) {
  PrinterDiscoveryIdentity id = identity(PrinterProtocol::elegoo_cc2);
  id.serial = "SN0042";
  const Endpoint endpoint = at("10.0.0.5", 1883);
  EXPECT_EQ(desktop::found_text(endpoint, id, std::string(96, 'm')), std::string(96, 'm'));
  EXPECT_EQ(desktop::found_text(endpoint, id, std::string(97, 'm')), "");
  EXPECT_EQ(desktop::found_text(endpoint, id, "printer at 10.0.0.5"), "");
  EXPECT_EQ(desktop::found_text(endpoint, id, "CC2 SN0042"), "");
  EXPECT_EQ(desktop::found_text(endpoint, id, "Centauri Carbon 2"), "Centauri Carbon 2");

  DiscoveryRun run("", later, DiscoveryServices{});
  id.model = "CC2 SN0042";
  const std::vector<Line> lines = printed([&] {
    run.report_located(endpoint, id, desktop::discovery_source::cc2_udp_broadcast, true, {});
  });
  ASSERT_EQ(lines.size(), 1u);
  // A hidden text removes its key from the line altogether, rather than printing it with an empty
  // value.
  EXPECT_FALSE(lines[0].has("model"));
  EXPECT_EQ(run.take_located()[0].identity.model, "CC2 SN0042");  // the record keeps it
}

// Six lanes lead to four probe calls: the refused port and the second Bambu lane cause none. The
// Anycubic probe runs but identifies nothing, so three printers are located.
TEST(DiscoveryReporting, EachProbeFamilyRunsItsOwnIdentityProbe) {
  // The probe callbacks append here without a lock. That works because the loop below drains one
  // probe before it hands over the next lane, so two callbacks do not overlap.
  std::vector<std::string> calls;
  DiscoveryServices services;
  services.http_identity = [&](const Endpoint& e) {
    calls.push_back("http " + e.origin());
    return std::optional(identity(PrinterProtocol::moonraker));
  };
  // Besides the identity, this probe fills two out-parameters: message_id ends up as the record's
  // network_identity, and evidence is printed as an SDCP_PROBE line.
  services.sdcp_identity = [&](const Endpoint& e, std::string& message_id, std::string& evidence) {
    calls.push_back("sdcp " + e.origin());
    message_id = "0123456789abcdef";
    evidence = R"({"transport":"websocket","outcome":"identified","samples":[]})";
    return std::optional(identity(PrinterProtocol::elegoo_sdcp, "Saturn 4 Ultra", "ELEGOO"));
  };
  // Bambu is asked by address alone, which is why its entry in calls has no port.
  services.bambu_certificate = [&](const std::string& address) {
    calls.push_back("bambu " + address);
    return std::optional(identity(PrinterProtocol::bambu_lan, "X1 Carbon"));
  };
  services.anycubic_info = [&](const Endpoint& e) {
    calls.push_back("anycubic " + e.origin());
    return std::optional<PrinterDiscoveryIdentity>();
  };
  DiscoveryRun run("", later, services);
  namespace plan = tessaline::platform;

  std::vector<DiscoveryLane> lanes;
  lanes.push_back(lane("10.0.0.5", 7125, plan::probe_family_http));
  lanes.push_back(lane("10.0.0.6", 80, plan::probe_family_http, false));  // refused: no probe
  lanes.push_back(lane("10.0.0.7", 3030, plan::probe_family_sdcp));
  lanes.push_back(lane("10.0.0.8", 8883, plan::probe_family_bambu_tls));
  lanes.push_back(lane("10.0.0.8", 8883, plan::probe_family_bambu_tls));  // already located as Bambu
  lanes.push_back(lane("10.0.0.9", 18910, plan::probe_family_anycubic_info));
  const std::vector<Line> lines = printed([&] {
    // Each probe is heard out before the next port is handed over.
    for (DiscoveryLane& l : lanes) {
      run.identify_lane(l);
      run.collect_identities(true);
    }
  });

  EXPECT_EQ(calls, (std::vector<std::string>{"http http://10.0.0.5:7125", "sdcp http://10.0.0.7:3030",
                                             "bambu 10.0.0.8", "anycubic http://10.0.0.9:18910"}));
  // One FOUND line for Moonraker, an SDCP_PROBE and a FOUND line for the SDCP printer, and one
  // FOUND line for Bambu.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text("source"), "http_port_identity");
  // The probe's evidence comes first, with the endpoint added.
  EXPECT_EQ(lines[1].keyword, "SDCP_PROBE");
  EXPECT_EQ(lines[1].text("outcome"), "identified");
  EXPECT_EQ(lines[1].text("address"), "10.0.0.7");
  EXPECT_EQ(lines[1].number("port"), 3030);
  EXPECT_EQ(lines[2].text("source"), "sdcp_websocket_identity");
  EXPECT_EQ(lines[3].text("source"), "bambu_tls_identity");
  const std::vector<desktop::Located> located = run.take_located();
  ASSERT_EQ(located.size(), 3u);
  EXPECT_EQ(located[1].network_identity, "0123456789abcdef");
}

TEST(DiscoveryReporting, NoIdentityProbeOncePastTheDeadline) {
  bool probed = false;
  DiscoveryServices services;
  services.http_identity = [&](const Endpoint&) {
    probed = true;
    return std::optional(identity(PrinterProtocol::moonraker));
  };
  // The deadline is the present moment, and the clock may not have ticked by the time the lane is
  // handed over. A time equal to the deadline must therefore already count as past.
  DiscoveryRun run("", desktop::now_ms(), services);
  DiscoveryLane l = lane("10.0.0.5", 80, tessaline::platform::probe_family_http);
  run.identify_lane(l);
  run.collect_identities(true);
  EXPECT_FALSE(probed);
  EXPECT_EQ(run.located_count(), 0u);
}

// HTTP identity probes that each hold until the test lets their address go,
// as a web device that accepts and never answers would hold them.
struct HeldProbes {
  // Guards the fields below while probes run. The test reads started and most_running directly
  // once collect_identities(true) has returned and no probe is pending.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
  bool release_all = false;
  std::vector<std::string> started;  // addresses, in the order the probes began
  std::size_t running = 0;
  std::size_t most_running = 0;

  std::optional<PrinterDiscoveryIdentity> probe(const Endpoint& endpoint) {
    std::unique_lock<std::mutex> lock(mutex);
    started.push_back(endpoint.address);
    // Counts this probe in before comparing, so the peak includes it. With three running, the
    // fourth raises most_running to 4.
    most_running = std::max(most_running, ++running);
    // Held probes and wait_started sleep on the same condition variable, so everyone has to be
    // woken; a single wake-up could go to a probe that is not released yet and be lost.
    changed.notify_all();
    // The cap only keeps a broken driver from hanging the test.
    changed.wait_for(lock, std::chrono::seconds(10),
                     [&] { return release_all || released.count(endpoint.address) != 0; });
    // wait_for holds the mutex again when it returns, whether by release or by timeout, so the
    // count is changed under the lock.
    --running;
    return identity(PrinterProtocol::moonraker);
  }
  void release(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex);
    // The address stays in the set, and the wait checks its predicate before sleeping, so a
    // release that comes before the probe starts still counts.
    released.insert(address);
    changed.notify_all();
  }
  void release_everything() {
    std::lock_guard<std::mutex> lock(mutex);
    release_all = true;
    changed.notify_all();
  }
  std::size_t started_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return started.size();
  }
  // Waits up to 5 s until `count` probes have begun.
  bool wait_started(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // started only grows, so a probe that has already ended still counts here. The result is false
    // when 5 s pass first, which the callers turn into a failure.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return started.size() >= count; });
  }
};

// Both ends are included: 1 and 6 hand over six hosts. The lane is destroyed at the end of each
// turn while its probe may still be queued, so the run must not depend on the lane object
// afterwards.
void hand_over_hosts(DiscoveryRun& run, int first, int last) {
  for (int host = first; host <= last; ++host) {
    DiscoveryLane l = lane("10.0.0." + std::to_string(host), 80, tessaline::platform::probe_family_http);
    run.identify_lane(l);
  }
}

// Six hosts go in with four places. The test steps through the states one at a time: four held,
// one finished out of order, the fifth started, then all released.
TEST(DiscoveryIdentityProbes, RunBesideTheDriverFourAtATimeAndReportInTheOrderHandedOver) {
  // Declared before run, so it is destroyed after it. The service lambda holds a reference to it,
  // and probe threads may be waiting inside it.
  HeldProbes held;
  DiscoveryServices services;
  services.http_identity = [&held](const Endpoint& e) { return held.probe(e); };
  DiscoveryRun run("", later, services);
  const std::vector<Line> lines = printed([&] {
    // Handing over never waits for a probe.
    hand_over_hosts(run, 1, 6);
    // A failed ASSERT in here leaves just the lambda, not the test; the checks below would then
    // still run.
    ASSERT_TRUE(held.wait_started(desktop::max_identity_probes));
    // With false the call takes what is ready and returns. All four probes are still held, so
    // nothing may be located yet.
    run.collect_identities(false);
    EXPECT_EQ(run.located_count(), 0u);

    // The second probe ends first: its place goes to the fifth, but it is
    // reported only after the first.
    const std::uint64_t seen = run.signal().finished();
    held.release("10.0.0.2");
    run.signal().wait(seen, desktop::now_ms() + 5000);
    run.collect_identities(false);
    ASSERT_TRUE(held.wait_started(desktop::max_identity_probes + 1));
    // Hosts 1, 3, 4 and 5 now fill the four places, so the sixth must still be queued.
    EXPECT_EQ(held.started_count(), desktop::max_identity_probes + 1);
    // Host 2 has answered but host 1 has not, and the results are reported in handover order, so
    // host 2 is held back.
    EXPECT_EQ(run.located_count(), 0u);

    held.release_everything();
    run.collect_identities(true);
    EXPECT_FALSE(run.identities_pending());
  });

  EXPECT_EQ(held.most_running, desktop::max_identity_probes);
  // The first four begin together, in any order; then the rest as places free.
  ASSERT_EQ(held.started.size(), 6u);
  // The start order among the first four depends on thread scheduling, so they are sorted before
  // comparing. Entries five and six are left as they came, because their order is part of what is
  // checked.
  std::sort(held.started.begin(), held.started.begin() + 4);
  EXPECT_EQ(held.started, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5",
                                                    "10.0.0.6"}));
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].keyword, "FOUND");
    EXPECT_EQ(lines[i].number("printer_id"), static_cast<double>(i + 1));
    EXPECT_EQ(lines[i].text("endpoint"), "10.0.0." + std::to_string(i + 1) + ":80");
  }
}

TEST(DiscoveryIdentityProbes, QueuedProbesNeverStartOncePastTheDeadline) {
  HeldProbes held;
  DiscoveryServices services;
  services.http_identity = [&held](const Endpoint& e) { return held.probe(e); };
  // The 200 ms must be long enough for four probes to begin. They are then held until the time has
  // passed, so hosts 5 and 6 are still queued when places become free.
  const std::uint64_t deadline = desktop::now_ms() + 200;
  DiscoveryRun run("", deadline, services);
  const std::vector<Line> lines = printed([&] {
    hand_over_hosts(run, 1, 6);
    ASSERT_TRUE(held.wait_started(desktop::max_identity_probes));
    while (desktop::now_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held.release_everything();
    run.collect_identities(true);
  });
  // Probes that began in time are heard out; the two still queued are dropped.
  EXPECT_EQ(held.started_count(), desktop::max_identity_probes);
  EXPECT_EQ(lines.size(), desktop::max_identity_probes);
  EXPECT_EQ(run.located_count(), desktop::max_identity_probes);
  EXPECT_FALSE(run.identities_pending());
}

// Empty text, cut-off JSON and an array print nothing. The line needs a complete JSON object, and
// the address is added to its fields.
TEST(DiscoveryReporting, SdcpProbeLineOnlyForAnEvidenceObject) {
  const Endpoint endpoint = at("10.0.0.7", 3030);
  const std::vector<Line> lines = printed([&] {
    desktop::sdcp_probe_line(endpoint, "");
    desktop::sdcp_probe_line(endpoint, "{\"outcome\":");
    desktop::sdcp_probe_line(endpoint, "[1,2]");
    desktop::sdcp_probe_line(endpoint, R"({"transport":"websocket","outcome":"timeout","samples":[{"a":1}]})");
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text("outcome"), "timeout");
  EXPECT_EQ(lines[0].text("address"), "10.0.0.7");
}

// Describes one DNS-SD answer. Without a hint, protocol stays empty, and a null evidence means
// that the service has no label to print.
Endpoint advertised(const std::string& address, std::uint16_t port, BonjourService kind,
                    std::optional<PrinterProtocol> hint = std::nullopt, std::string model = {},
                    const char* evidence = nullptr) {
  Endpoint e = at(address, port);
  e.kind = kind;
  e.protocol = hint;
  e.model = std::move(model);
  e.evidence = evidence;
  return e;
}

// Follows eleven advertisements in order through to their BONJOUR lines, HTTP or info probes and
// FOUND lines. An advertisement can give two lines, one line or none.
TEST(DiscoveryReporting, DnsSdEndpointsGiveBonjourLinesAndHttpProbes) {
  std::vector<std::string> probed;
  DiscoveryServices services;
  services.http_identity = [&](const Endpoint& e) {
    probed.push_back(e.origin());
    return std::optional(identity(PrinterProtocol::moonraker, "K1"));
  };
  services.anycubic_info = [&](const Endpoint& e) {
    probed.push_back("info " + e.origin());
    // Brand is left empty here, yet the expected FOUND line shows brand=Anycubic, so the run has
    // to supply it for this source.
    return std::optional(identity(PrinterProtocol::anycubic_kobra_signed, "Kobra 3"));
  };
  services.dns_sd_lane = [] {
    return std::vector<Endpoint>{
        advertised("10.0.0.5", 7125, BonjourService::Plain, PrinterProtocol::moonraker),
        advertised("10.0.0.5", 7125, BonjourService::Plain),  // origin seen, no hint: skipped
        advertised("10.0.0.5", 7125, BonjourService::Plain, PrinterProtocol::moonraker),  // hinted: again
        advertised("10.0.0.6", 80, BonjourService::CrealityUdp),
        advertised("10.0.0.7", 80, BonjourService::CrealityTcp, PrinterProtocol::prusalink),
        advertised("10.0.0.8", 8000, BonjourService::Snapmaker, std::nullopt, "U1"),
        advertised("10.0.0.9", 8000, BonjourService::Snapmaker, std::nullopt, "u1"),
        advertised("10.0.0.10", 631, BonjourService::Ipps3d),
        advertised("10.0.0.11", 9000, BonjourService::OtherUdp, std::nullopt, {}, "flashforge_service"),
        advertised("10.0.0.12", 9000, BonjourService::OtherTcp),  // no evidence label: nothing
        advertised("10.0.0.13", 80, BonjourService::Plain, PrinterProtocol::anycubic_kobra_signed),
    };
  };
  DiscoveryRun run("", later, services);
  run.start_lanes(0);
  // Found by its port first, as in a real run.
  const std::vector<Line> lines = printed([&] {
    // Makes printer 1 before the DNS-SD answers are read, so the later bonjour_http_identity
    // report must join it instead of opening a new id.
    run.report_located(at("10.0.0.5", 7125), identity(PrinterProtocol::moonraker, "K1"),
                       desktop::discovery_source::http_port_identity, false, {});
    run.collect_vendor_lanes(true);
    run.collect_vendor_lanes(true);  // taken once: the second call does nothing
  });

  EXPECT_EQ(probed, (std::vector<std::string>{"http://10.0.0.5:7125", "http://10.0.0.5:7125", "http://10.0.0.7",
                                              "info http://10.0.0.13:18910"}));
  std::vector<std::string> summary;
  for (const Line& line : lines) {
    // BONJOUR lines carry an address and FOUND lines an endpoint, so joining the two gives
    // whichever one the line has.
    std::string s = line.keyword + " " + line.text("address") + line.text("endpoint");
    for (const char* key : {"brand", "evidence", "transport", "source", "service"}) {
      if (line.has(key)) s += std::string(" ") + key + "=" + line.text(key);
    }
    summary.push_back(s);
  }
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "FOUND 10.0.0.5:7125 source=http_port_identity",
                         "BONJOUR 10.0.0.5 evidence=moonraker_service transport=tcp",
                         "FOUND 10.0.0.5:7125 source=bonjour_http_identity",
                         "BONJOUR 10.0.0.5 evidence=moonraker_service transport=tcp",
                         "BONJOUR 10.0.0.6 brand=Creality transport=udp",
                         "BONJOUR 10.0.0.7 brand=Creality transport=tcp",
                         "BONJOUR 10.0.0.7 brand=Prusa transport=tcp",
                         "FOUND 10.0.0.7:80 source=bonjour_http_identity",
                         "BONJOUR 10.0.0.8 brand=Snapmaker transport=tcp service=mqtt",
                         "BONJOUR 10.0.0.9 brand=Snapmaker transport=tcp",
                         "BONJOUR 10.0.0.10 evidence=ipps_3d_service transport=tcp",
                         "BONJOUR 10.0.0.11 evidence=flashforge_service transport=udp",
                         "BONJOUR 10.0.0.13 brand=Anycubic transport=tcp",
                         "FOUND 10.0.0.13:18910 brand=Anycubic source=bonjour_anycubic_info",
                     }));
  // The Moonraker printer has one id for both of its sources.
  EXPECT_EQ(lines[0].number("printer_id"), lines[2].number("printer_id"));
  EXPECT_EQ(lines[8].number("port"), 8000);
  EXPECT_EQ(lines[8].text("model"), "U1");
}

TEST(DiscoveryReporting, WithATargetOtherAdvertisersAreIgnored) {
  DiscoveryServices services;
  services.http_identity = [](const Endpoint&) { return std::optional(identity(PrinterProtocol::octoprint)); };
  services.dns_sd_lane = [] {
    return std::vector<Endpoint>{advertised("10.0.0.5", 80, BonjourService::Plain, PrinterProtocol::octoprint),
                                 advertised("10.0.0.6", 80, BonjourService::Snapmaker)};
  };
  DiscoveryRun run("10.0.0.6", later, services);
  run.start_lanes(0);
  const std::vector<Line> lines = printed([&] { run.collect_vendor_lanes(true); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text("address"), "10.0.0.6");
  EXPECT_EQ(run.located_count(), 0u);
}

TEST(DiscoveryReporting, Cc2RowsCarryTheirSourceAndCredentialsHint) {
  for (const std::string target : {"", "10.0.0.20"}) {
    DiscoveryServices services;
    // A starting value that neither target uses, so the check below can tell a lane that was not
    // called from one called with an empty target.
    std::string asked = "unset";
    services.cc2_lane = [&asked](const std::string& t) {
      asked = t;
      desktop::VendorPrinter row;
      row.endpoint = at("10.0.0.20", 1883);
      row.identity = identity(PrinterProtocol::elegoo_cc2, "Centauri Carbon 2", "ELEGOO");
      row.identity.control_mode = "lan";
      row.credentials_hint = true;
      return std::vector<desktop::VendorPrinter>{row};
    };
    DiscoveryRun run(target, later, services);
    const std::vector<Line> lines = printed([&] {
      run.start_lanes(8883);  // not a CC2 run: the lane stays idle
      run.collect_vendor_lanes(true);
      run.start_lanes(1883);
      run.collect_vendor_lanes(true);
    });
    EXPECT_EQ(asked, target);
    ASSERT_EQ(lines.size(), 1u);
    // The lane returns the same row both times; the source name comes from whether the run has a
    // target.
    EXPECT_EQ(lines[0].text("source"), target.empty() ? "cc2_udp_broadcast" : "cc2_udp_target");
    const std::vector<desktop::Located> located = run.take_located();
    ASSERT_EQ(located.size(), 1u);
    EXPECT_TRUE(located[0].credentials_hint);
    EXPECT_EQ(located[0].identity.control_mode, "lan");
  }
}

}  // namespace
