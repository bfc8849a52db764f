// Discovery against real printers on a lab LAN: the port-probe sweep, the
// HTTP identity probes over the engine's transport and the FOUND lines, as
// find_printers runs them in the engine. Most labs shrink the scanner's
// subnet to a /28 (13 hosts) so that a whole sweep takes seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/discovery_lines.h"
#include "support/stderr_capture.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/find_printers.h"
#include "desktop/discovery/http_identity.h"
#include "desktop/discovery/printer_port_reachable.h"
#include "lab_environment.h"

namespace {

using discovery_test::Line;
using Members = std::map<std::string, std::string>;

std::string address_of(int index) { return lab::env(("LAB_PRINTER_" + std::to_string(index)).c_str()); }

// The lab LAN's address with the given last byte.
std::string lan_address(int host) {
  const std::string network = lab::env("LAB_NETWORK");
  const std::size_t last = network.rfind('.');
  return last == std::string::npos ? std::string() : network.substr(0, last) + "." + std::to_string(host);
}

// How long a run over the whole LAN listens for Bambu announcements.
constexpr std::uint64_t bambu_window_ms = 32000;

// A host address of the lab LAN where no namespace lives (printers start at .10).
std::string silent_address() { return lan_address(9); }

// Takes a lab printer off the LAN (its address then answers nothing, like a
// silent host) or puts it back.
bool set_printer_link(int index, bool up) {
  const std::string ns = lab::env(("LAB_PRINTER_" + std::to_string(index) + "_NS").c_str());
  if (ns.empty()) return false;
  const std::string command = "ip -n '" + ns + "' link set eth0 " + (up ? "up" : "down");
  return std::system(command.c_str()) == 0;
}

// Every string member of a line, and numbers as their decimal text.
Members members(const Line& line) {
  Members out;
  for (const cJSON* item = line.json ? line.json->child : nullptr; item != nullptr; item = item->next) {
    if (cJSON_IsString(item)) out[item->string] = item->valuestring;
    if (cJSON_IsNumber(item)) out[item->string] = std::to_string(static_cast<long long>(item->valuedouble));
  }
  return out;
}

// The engine's services, with every reachability probe and identity probe timed.
struct TimedServices {
  desktop::DiscoveryServices services;
  std::mutex mutex;
  std::map<std::string, std::uint64_t> connect_ms;  // by origin
  std::vector<std::uint64_t> identify_ms;

  TimedServices() {
    services.port_reachable = [this](const desktop::Endpoint& endpoint, std::uint32_t timeout_ms) {
      const std::uint64_t start = desktop::now_ms();
      const bool reachable = desktop::printer_port_reachable(endpoint, timeout_ms);
      std::lock_guard<std::mutex> lock(mutex);
      connect_ms[endpoint.origin()] = desktop::now_ms() - start;
      return reachable;
    };
    services.http_identity = [this](const desktop::Endpoint& endpoint) {
      const std::uint64_t start = desktop::now_ms();
      auto identity = desktop::identify(endpoint);
      std::lock_guard<std::mutex> lock(mutex);  // identity probes run side by side
      identify_ms.push_back(desktop::now_ms() - start);
      return identity;
    };
  }
};

struct Sweep {
  desktop::DiscoveryResult result;
  std::vector<Line> lines;
  std::uint64_t elapsed_ms = 0;
};

Sweep discover(const std::string& target, const desktop::DiscoveryServices* services = nullptr) {
  Sweep run;
  StderrCapture capture;
  EXPECT_TRUE(capture.ok());
  const std::uint64_t start = desktop::now_ms();
  run.result = services != nullptr ? desktop::run_discovery(target, 0, *services) : desktop::find_printers(target, 0);
  run.elapsed_ms = desktop::now_ms() - start;
  run.lines = discovery_test::parse_lines(capture.take());
  return run;
}

std::vector<int> percents(const Sweep& run) {
  std::vector<int> out;
  for (const Line& line : discovery_test::with_keyword(run.lines, "PROGRESS")) {
    out.push_back(static_cast<int>(line.number("percent")));
  }
  return out;
}

}  // namespace

// Printers: moonraker (p0, 7125), octoprint (p1), tinymaker (p2), open
// prusalink (p3) and prusalink behind apache2 Digest (p4), all on port 80 but
// the first.
TEST(DiscoveryLab, FindsEachHttpPrinterOnceWithItsIdentity) {
  const Sweep run = discover("");
  const std::map<std::string, Members> expected{
      {address_of(0) + ":7125",
       {{"protocol", "moonraker"}, {"model", "Voron 2.4 R2"}, {"brand", "Voron Design"}}},
      {address_of(1) + ":80",
       {{"protocol", "octoprint"}, {"model", "OctoPrint"}, {"brand", "OctoPrint"},
        {"archive_brand", "OctoPrint"}, {"archive_model", "OctoPrint"}}},
      {address_of(2) + ":80",
       {{"protocol", "tinymaker"}, {"model", "TinyMaker"}, {"brand", "TinyMaker"},
        {"archive_brand", "TinyMaker"}, {"archive_model", "TinyMaker"}}},
      {address_of(3) + ":80",
       {{"protocol", "prusalink"}, {"model", "MK4"}, {"brand", "Prusa Research"},
        {"archive_brand", "Prusa Research"}, {"archive_model", "MK4"}}},
      {address_of(4) + ":80",
       {{"protocol", "prusalink"}, {"brand", "Prusa Research"}, {"archive_brand", "Prusa Research"}}},
  };

  const std::vector<Line> found = discovery_test::with_keyword(run.lines, "FOUND");
  ASSERT_EQ(found.size(), expected.size());
  std::map<std::string, int> ids;
  for (const Line& line : found) {
    Members got = members(line);
    const std::string endpoint = got["endpoint"];
    ASSERT_EQ(expected.count(endpoint), 1u) << "unexpected printer " << endpoint;
    EXPECT_EQ(got["source"], "http_port_identity") << endpoint;
    ids[endpoint] = std::stoi(got["printer_id"]);
    for (const char* key : {"endpoint", "source", "printer_id"}) got.erase(key);
    EXPECT_EQ(got, expected.at(endpoint)) << endpoint;
  }
  ASSERT_EQ(ids.size(), expected.size()) << "one line per printer";
  ASSERT_EQ(run.result.located.size(), expected.size());
  for (std::size_t i = 0; i < run.result.located.size(); ++i) {
    const desktop::Located& located = run.result.located[i];
    const std::string endpoint = located.endpoint.address + ":" + std::to_string(located.endpoint.port);
    EXPECT_EQ(ids[endpoint], static_cast<int>(i + 1)) << "printer ids follow the located order";
    EXPECT_TRUE(located.identity.supported) << endpoint;
  }
  EXPECT_FALSE(run.result.incomplete);
  EXPECT_EQ(percents(run).front(), 0);
  EXPECT_EQ(percents(run).back(), 100);
}

// No printer at all: the sweep finishes, finds nothing and is complete. A
// run over the whole LAN listens for Bambu announcements for their whole
// 32 s window, and everything else it does ends within that window.
TEST(DiscoveryLab, AnEmptyLanLocatesNothing) {
  const Sweep run = discover("");
  EXPECT_TRUE(run.result.located.empty());
  EXPECT_FALSE(run.result.incomplete);
  EXPECT_TRUE(discovery_test::with_keyword(run.lines, "FOUND").empty());
  EXPECT_GE(run.elapsed_ms, bambu_window_ms);
  EXPECT_LT(run.elapsed_ms, bambu_window_ms + 3000u);

  // The port-probe sweep alone (no announcement listener): 12 silent hosts x
  // (1000 + 6 x 250) ms over five slots, with room to spare.
  TimedServices timed;
  const Sweep sweep = discover("", &timed.services);
  EXPECT_TRUE(sweep.result.located.empty());
  EXPECT_FALSE(sweep.result.incomplete);
  EXPECT_FALSE(timed.connect_ms.empty());
  EXPECT_LT(sweep.elapsed_ms, 12000u);
}

// A target that nobody answers for: six probes, the first waits 1000 ms for
// the host's link-layer address, the others 250 ms each.
TEST(DiscoveryLab, ASilentTargetGetsOneLongAndFiveShortWaits) {
  TimedServices timed;
  const std::string silent = silent_address();
  ASSERT_FALSE(silent.empty());
  const Sweep run = discover(silent, &timed.services);
  EXPECT_EQ(percents(run), (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
  ASSERT_EQ(timed.connect_ms.size(), 6u);
  for (const auto& [origin, ms] : timed.connect_ms) {
    const bool first = origin == "http://" + silent;
    // The upper bounds leave room for a busy machine and still tell a
    // short wait from a long one.
    EXPECT_GE(ms, first ? 990u : 245u) << origin;
    EXPECT_LE(ms, first ? 1400u : 700u) << origin;
  }
  EXPECT_TRUE(run.result.located.empty());
  EXPECT_FALSE(run.result.incomplete);
  EXPECT_LT(run.elapsed_ms, 3500u);
}

// Printers that answer HTTP but badly: slow, endless, broken JSON, a lying
// content encoding. None is a printer, and none holds an identity probe past
// its 4.5 s budget.
TEST(DiscoveryLab, HostileHttpServersAreNeitherReportedNorAllowedToStall) {
  TimedServices timed;
  const Sweep run = discover("", &timed.services);
  EXPECT_TRUE(discovery_test::with_keyword(run.lines, "FOUND").empty());
  EXPECT_TRUE(run.result.located.empty());
  EXPECT_FALSE(timed.identify_ms.empty());
  for (std::uint64_t ms : timed.identify_ms) EXPECT_LE(ms, 4500u + 300u);
  EXPECT_LT(run.elapsed_ms, 25000u);
}

// Printers p0 and p1 are web devices whose ports 80, 7125 and 4408 accept and
// never answer, on a /26 (61 hosts). Each of their six identity probes waits
// out its request time-outs; run beside the five port-probe slots, all six
// together may cost the sweep at most one identity time-out (4.5 s) over the
// same LAN without them.
TEST(DiscoveryLab, StalledWebDevicesCostAtMostOneIdentityTimeOut) {
  ASSERT_TRUE(set_printer_link(0, false) && set_printer_link(1, false));
  const Sweep without = discover("");
  ASSERT_TRUE(set_printer_link(0, true) && set_printer_link(1, true));
  TimedServices timed;
  const Sweep with = discover("", &timed.services);
  std::cout << "sweep without the stalled devices " << without.elapsed_ms << " ms, with them "
            << with.elapsed_ms << " ms\n";

  EXPECT_TRUE(without.result.located.empty());
  EXPECT_TRUE(with.result.located.empty());
  EXPECT_FALSE(with.result.incomplete);
  ASSERT_EQ(timed.identify_ms.size(), 6u) << "one identity probe per stalled port";
  for (std::uint64_t ms : timed.identify_ms) EXPECT_GE(ms, 2000u) << "the device did not stall the probe";
  EXPECT_LE(with.elapsed_ms, without.elapsed_ms + 4500u);
}

// Printers p0 to p11 are such stalled web devices (.10 to .21); p12 is a
// Moonraker printer moved to .250, near the top of the /24, so the sweep
// reaches it last. Twelve stalled devices must not spend the 180 s budget.
TEST(DiscoveryLab, APrinterAboveTwelveStalledHostsIsFound) {
  const std::string printer = lan_address(250);
  const Sweep run = discover("");
  std::cout << "sweep of the /24 with twelve stalled devices " << run.elapsed_ms << " ms\n";
  const std::vector<Line> found = discovery_test::with_keyword(run.lines, "FOUND");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text("endpoint"), printer + ":7125");
  EXPECT_EQ(found[0].text("protocol"), "moonraker");
  ASSERT_EQ(run.result.located.size(), 1u);
  EXPECT_FALSE(run.result.incomplete) << "the budget ran out before the sweep ended";
  EXPECT_EQ(percents(run).back(), 100);
}
