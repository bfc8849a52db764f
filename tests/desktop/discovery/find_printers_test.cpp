#include "desktop/discovery/find_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/net/ipv4_address.h"
#include "support/discovery_lines.h"
#include "support/stderr_capture.h"

using desktop::DiscoveryResult;
using desktop::DiscoveryServices;
using desktop::Endpoint;
using discovery_test::Line;
using tessaline::core::PrinterProtocol;
using tessaline::platform::PrinterDiscoveryIdentity;

namespace {

// A scripted LAN: which ports answer, and what each port probe saw. The
// reachability calls come from the driver's probe threads.
struct FakeLan {
  std::set<std::pair<std::string, std::uint16_t>> open;
  std::map<std::pair<std::string, std::uint16_t>, std::uint32_t> timeouts;
  std::vector<std::pair<std::string, std::uint16_t>> order;
  std::mutex mutex;
  std::condition_variable probed;  // one more probe has finished
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  std::size_t finished = 0;

  bool reachable(const Endpoint& e, std::uint32_t timeout_ms) {
    const auto key = std::make_pair(e.address, e.port);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(timeouts.count(key), 0u) << e.origin() << " probed twice";
      timeouts[key] = timeout_ms;
      order.push_back(key);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex);
    --in_flight;
    ++finished;
    probed.notify_all();
    return open.count(key) != 0;
  }

  // Waits up to 5 s until `count` probes have finished.
  bool wait_finished(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return probed.wait_for(lock, std::chrono::seconds(5), [&] { return finished >= count; });
  }
};

struct Harness {
  FakeLan lan;
  DiscoveryServices services;
  std::vector<std::string> identified;

  explicit Harness(std::optional<std::string> subnet = "10.9.8.2/28") {
    if (subnet) {
      const std::size_t slash = subnet->find('/');
      const std::uint32_t address = *desktop::parse_ipv4(subnet->substr(0, slash));
      const int bits = std::stoi(subnet->substr(slash + 1));
      const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
      services.printer_lan = [=] { return std::optional(desktop::LocalSubnet{address, mask}); };
    } else {
      services.printer_lan = [] { return std::optional<desktop::LocalSubnet>(); };
    }
    services.port_reachable = [this](const Endpoint& e, std::uint32_t t) { return lan.reachable(e, t); };
    // Every HTTP port that answers is a Moonraker printer.
    services.http_identity = [this](const Endpoint& e) {
      std::lock_guard<std::mutex> lock(lan.mutex);  // probes run on threads of their own
      identified.push_back(e.origin());
      PrinterDiscoveryIdentity id;
      id.protocol = PrinterProtocol::moonraker;
      id.supported = true;
      return std::optional(id);
    };
  }

  std::vector<Line> lines;
  DiscoveryResult run(const std::string& target, std::uint16_t port) {
    StderrCapture capture;
    EXPECT_TRUE(capture.ok());
    DiscoveryResult result = desktop::run_discovery(target, port, services);
    lines = discovery_test::parse_lines(capture.take());
    return result;
  }

  std::vector<int> percents() const {
    std::vector<int> out;
    for (const Line& line : discovery_test::with_keyword(lines, "PROGRESS")) {
      out.push_back(static_cast<int>(line.number("percent")));
    }
    return out;
  }
};

TEST(FindPrinters, ATargetGetsSixProbesAndSteadyProgress) {
  Harness h;
  h.lan.open = {{"10.9.8.5", 7125}, {"10.9.8.5", 4409}};
  const DiscoveryResult result = h.run("10.9.8.5", 0);
  EXPECT_EQ(h.percents(), (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
  // The first port waits long enough for the host's address to resolve.
  EXPECT_EQ(h.lan.timeouts, (std::map<std::pair<std::string, std::uint16_t>, std::uint32_t>{
                                {{"10.9.8.5", 80}, 1000},
                                {{"10.9.8.5", 3030}, 250},
                                {{"10.9.8.5", 7125}, 250},
                                {{"10.9.8.5", 8883}, 250},
                                {{"10.9.8.5", 4408}, 250},
                                {{"10.9.8.5", 4409}, 250}}));
  // One host is one slot: its ports go one after the other, in plan order.
  EXPECT_EQ(h.lan.most_in_flight, 1u);
  ASSERT_EQ(result.located.size(), 2u);
  EXPECT_EQ(result.located[0].endpoint.port, 7125);
  EXPECT_EQ(result.located[1].endpoint.port, 4409);
  EXPECT_FALSE(result.incomplete);
  const auto found = discovery_test::with_keyword(h.lines, "FOUND");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text("source"), "http_port_identity");
  EXPECT_EQ(h.lines.back().keyword, "PROGRESS");
}

TEST(FindPrinters, TheWholeLanIsSweptFiveHostsAtATime) {
  Harness h;  // a /28: 13 hosts besides the scanner
  h.lan.open = {{"10.9.8.10", 7125}, {"10.9.8.11", 80}, {"10.9.8.14", 4408}};
  const DiscoveryResult result = h.run("", 0);

  EXPECT_EQ(h.lan.timeouts.size(), 13u * 7u);
  EXPECT_LE(h.lan.most_in_flight, 5u);
  EXPECT_EQ(h.lan.timeouts.count({"10.9.8.2", 80}), 0u);  // never the scanner itself
  for (const auto& [key, timeout] : h.lan.timeouts) {
    EXPECT_EQ(timeout, key.second == 80 ? 1000u : 250u) << key.first << ":" << key.second;
  }
  EXPECT_EQ(h.lan.timeouts.count({"10.9.8.3", 18910}), 1u);  // Anycubic /info port without a target

  const std::vector<int> percents = h.percents();
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  for (std::size_t i = 1; i + 1 < percents.size(); ++i) {
    EXPECT_GE(percents[i], percents[i - 1] + 2);
    EXPECT_LT(percents[i], 100);
  }
  ASSERT_EQ(result.located.size(), 3u);
  EXPECT_FALSE(result.incomplete);
  EXPECT_EQ(discovery_test::with_keyword(h.lines, "FOUND").size(), 3u);
}

TEST(FindPrinters, TheSweepGoesOnWhileIdentityProbesWait) {
  Harness h;  // a /28: 13 hosts x 7 ports
  // Two web devices whose pages accept and never answer.
  for (const char* host : {"10.9.8.3", "10.9.8.4"}) {
    for (const std::uint16_t port : {std::uint16_t{80}, std::uint16_t{7125}, std::uint16_t{4408}}) {
      h.lan.open.insert({host, port});
    }
  }
  std::mutex mutex;
  std::vector<bool> saw_whole_sweep;
  h.services.http_identity = [&](const Endpoint&) {
    // Each identity probe holds until every port of the LAN was probed; a
    // driver that waited for it could never get there.
    const bool whole = h.lan.wait_finished(13u * 7u);
    std::lock_guard<std::mutex> lock(mutex);
    saw_whole_sweep.push_back(whole);
    return std::optional<PrinterDiscoveryIdentity>();
  };
  const DiscoveryResult result = h.run("", 0);
  EXPECT_EQ(saw_whole_sweep, std::vector<bool>(6, true));
  EXPECT_TRUE(result.located.empty());
  EXPECT_FALSE(result.incomplete);
  EXPECT_EQ(h.percents().back(), 100);
}

TEST(FindPrinters, NoLanMeansAnIncompleteRunWithoutProbes) {
  Harness h(std::nullopt);
  const DiscoveryResult result = h.run("", 0);
  EXPECT_TRUE(result.located.empty());
  EXPECT_TRUE(result.incomplete);
  EXPECT_TRUE(h.lan.timeouts.empty());
  EXPECT_EQ(h.percents(), (std::vector<int>{0, 100}));

  // A LAN with hosts but no printer is a complete, empty run.
  Harness empty;
  const DiscoveryResult none = empty.run("", 0);
  EXPECT_TRUE(none.located.empty());
  EXPECT_FALSE(none.incomplete);
}

TEST(FindPrinters, OnePortNarrowsProbesAndLanes) {
  // 1883 has no port probe: only the CC2 lane runs.
  Harness mqtt;
  bool cc2_ran = false;
  mqtt.services.cc2_lane = [&cc2_ran](const std::string&) {
    cc2_ran = true;
    return std::vector<desktop::VendorPrinter>{};
  };
  DiscoveryResult result = mqtt.run("", 1883);
  EXPECT_TRUE(cc2_ran);
  EXPECT_TRUE(mqtt.lan.timeouts.empty());
  EXPECT_EQ(mqtt.percents(), (std::vector<int>{0, 100}));
  EXPECT_FALSE(result.incomplete);

  // 18910 with a target: the Anycubic lane asks the target itself, no port probe.
  Harness anycubic_target;
  result = anycubic_target.run("10.9.8.5", 18910);
  EXPECT_TRUE(anycubic_target.lan.timeouts.empty());
  EXPECT_FALSE(result.incomplete);

  // 18910 across the LAN: probed on every host, with the first-port wait.
  Harness anycubic_lan;
  bool cc2_asked = false;
  anycubic_lan.services.cc2_lane = [&cc2_asked](const std::string&) {
    cc2_asked = true;
    return std::vector<desktop::VendorPrinter>{};
  };
  anycubic_lan.run("", 18910);
  EXPECT_FALSE(cc2_asked);
  EXPECT_EQ(anycubic_lan.lan.timeouts.size(), 13u);
  for (const auto& [key, timeout] : anycubic_lan.lan.timeouts) {
    EXPECT_EQ(key.second, 18910);
    EXPECT_EQ(timeout, 1000u);
  }
}

TEST(FindPrinters, StopsAtTwentyFourPrintersAndSaysSo) {
  Harness h("10.9.8.2/24");
  for (int host = 1; host < 255; ++host) h.lan.open.insert({"10.9.8." + std::to_string(host), 80});
  const DiscoveryResult result = h.run("", 80);
  EXPECT_EQ(result.located.size(), desktop::max_located_printers);
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(discovery_test::with_keyword(h.lines, "FOUND").size(), desktop::max_located_printers);
  // The sweep stopped soon after the cap, far from the LAN's 253 hosts.
  EXPECT_LT(h.lan.timeouts.size(), 40u);
  EXPECT_EQ(h.percents().back(), 100);
}

}  // namespace
