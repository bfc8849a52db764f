// How the discovery run takes the Anycubic SSDP lane's search: its
// ANYCUBIC_SSDP line, the target's direct identity and the lane's rows, with
// a scripted lane in place of the network.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "desktop/discovery/anycubic_ssdp_lane.h"
#include "desktop/discovery/discovery_run.h"
#include "support/loopback_datagrams.h"
#include "support/discovery_lines.h"
#include "support/stderr_capture.h"

namespace {

using desktop::AnycubicSearch;
using desktop::DiscoveryRun;
using desktop::DiscoveryServices;
using discovery_test::Line;
using tessaline::core::PrinterProtocol;
using tessaline::platform::AnycubicDiscoveryCandidate;
using tessaline::platform::PrinterDiscoveryIdentity;

constexpr std::uint64_t later = 1ull << 40;

PrinterDiscoveryIdentity kobra(const char* serial) {
  PrinterDiscoveryIdentity id;
  id.protocol = PrinterProtocol::anycubic_kobra_signed;
  id.model = "Kobra 3 Max";
  id.serial = serial;
  id.control_mode = "lan";
  id.supported = true;
  return id;
}

AnycubicDiscoveryCandidate candidate(const char* address, const char* outcome, std::uint16_t status) {
  AnycubicDiscoveryCandidate c;
  std::memcpy(c.address, address, std::strlen(address) + 1);
  c.outcome = outcome;
  c.http_status = status;
  return c;
}

// A search as the lane returns it for target 10.0.0.7: the target verified
// directly and by SSDP, a second printer verified, a third that did not answer.
AnycubicSearch search() {
  AnycubicSearch s;
  s.summary.searches_sent = 2;
  s.summary.rejected_location = 1;
  s.summary.candidates = {candidate("10.0.0.7", "verified", 200), candidate("10.0.0.8", "verified", 200),
                          candidate("10.0.0.9", "timeout", 0)};
  s.direct_candidate = candidate("", "verified", 200);
  s.direct_identity = kobra("CN7");
  desktop::VendorPrinter row;
  row.endpoint.address = "10.0.0.7";
  row.endpoint.port = 18910;
  row.identity = kobra("CN7");
  row.credentials_hint = true;
  s.printers.push_back(row);
  row.endpoint.address = "10.0.0.8";
  row.identity = kobra("CN8");
  s.printers.push_back(std::move(row));
  return s;
}

std::vector<Line> collected(DiscoveryRun& run) {
  StderrCapture capture;
  EXPECT_TRUE(capture.ok());
  run.collect_vendor_lanes(true);
  run.collect_vendor_lanes(true);  // taken once: the second call does nothing
  return discovery_test::parse_lines(capture.take());
}

TEST(AnycubicLaneCollection, TheSearchGivesOneLineAndItsPrinters) {
  DiscoveryServices services;
  std::vector<std::string> asked;
  services.anycubic_lane = [&asked](const std::string& target) {
    asked.push_back(target);
    return search();
  };
  DiscoveryRun run("10.0.0.7", later, services);
  run.start_lanes(18910);
  const std::vector<Line> lines = collected(run);
  EXPECT_EQ(asked, std::vector<std::string>{"10.0.0.7"});

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].keyword, "ANYCUBIC_SSDP");
  char* text = cJSON_PrintUnformatted(lines[0].json.get());
  EXPECT_STREQ(text, R"({"searches_sent":2,"rejected_location":1,"other_replies":0,"candidates":[)"
                     R"({"address":"10.0.0.7","outcome":"verified","http_status":200},)"
                     R"({"address":"10.0.0.8","outcome":"verified","http_status":200},)"
                     R"({"address":"10.0.0.9","outcome":"timeout"}],)"
                     R"("direct_probe":{"outcome":"verified","http_status":200}})");
  cJSON_free(text);
  // The target's own identity first, then the rows in candidate order.
  EXPECT_EQ(lines[1].text("source"), "anycubic_info");
  EXPECT_EQ(lines[1].text("endpoint"), "10.0.0.7:18910");
  EXPECT_EQ(lines[1].number("printer_id"), 1);
  EXPECT_EQ(lines[2].text("source"), "anycubic_ssdp_info");
  EXPECT_EQ(lines[2].number("printer_id"), 1);
  EXPECT_EQ(lines[3].text("endpoint"), "10.0.0.8:18910");
  EXPECT_EQ(lines[3].number("printer_id"), 2);

  const std::vector<desktop::Located> located = run.take_located();
  ASSERT_EQ(located.size(), 2u);
  EXPECT_TRUE(located[0].credentials_hint);
  EXPECT_EQ(located[0].identity.serial, "CN7");
  EXPECT_TRUE(located[1].credentials_hint);
}

TEST(AnycubicLaneCollection, TheLaneRunsForEveryPortOr18910Only) {
  for (const std::uint16_t port : std::vector<std::uint16_t>{0, 18910, 8883, 1883, 7125}) {
    DiscoveryServices services;
    int runs = 0;
    services.anycubic_lane = [&runs](const std::string&) {
      ++runs;
      return AnycubicSearch{};
    };
    DiscoveryRun run("", later, services);
    run.start_lanes(port);
    const std::vector<Line> lines = collected(run);
    const bool expected = port == 0 || port == 18910;
    EXPECT_EQ(runs, expected ? 1 : 0) << port;
    // Without a target: no direct probe in the line.
    EXPECT_EQ(lines.size(), expected ? 1u : 0u) << port;
    if (expected) {
      EXPECT_FALSE(lines[0].has("direct_probe"));
    }
  }
}

// A host that keeps sending (here: a loopback socket, whose datagrams the
// lane does not count) must not hold the lane: each wait reads one datagram,
// and the listening time is looked at again before the next.
TEST(AnycubicSsdpLane, EachWaitReadsOneDatagram) {
  const desktop::ScopedFd fd =
      test_support::loopback_socket_holding("HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:18910/info\r\n\r\n", 8);
  ASSERT_TRUE(fd.valid());
  AnycubicSearch search;
  desktop::take_anycubic_reply(fd.get(), "", search);
  EXPECT_EQ(test_support::drain_datagrams(fd.get()), 7);
  EXPECT_TRUE(search.summary.candidates.empty()) << "loopback is no local peer";
  EXPECT_EQ(search.summary.other_replies, 0u);
}

}  // namespace
