/*
 * Checks which ports a discovery scan probes, in what order and with which settings. A plan is
 * driven by its mode, a flag for a chosen port and the port itself; it is read by index, and a
 * probe with port 0 marks the end. The tests compare plans with tables: the seven default ports,
 * the survey's nineteen, and single chosen ports, while the plan of all 65535 ports is checked by
 * counting. The lookup by port number is tested apart from the indexed one.
 */
#include "platform/discovery/discovery_port_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tessaline::platform::DiscoveryPortPlan;
using tessaline::platform::DiscoveryProbe;

// Filled by position in the tables below, so the order of the members matters.
struct Expected {
  std::uint16_t port;
  std::uint8_t family;
  bool http;
  std::uint32_t timeout_ms;
  bool unidentifiable;
};

void expect_probe(const DiscoveryProbe& p, const Expected& e, const char* where) {
  EXPECT_EQ(p.port, e.port) << where;
  EXPECT_EQ(p.family, e.family) << where << " port " << e.port;
  EXPECT_EQ(p.http, e.http) << where << " port " << e.port;
  EXPECT_EQ(p.timeout_ms, e.timeout_ms) << where << " port " << e.port;
  EXPECT_EQ(p.unidentifiable, e.unidentifiable) << where << " port " << e.port;
}

// What at() must return beyond the last probe. Port 0 is the end mark, yet the timeout still reads
// 250.
const Expected empty_probe{0, 0, false, 250, false};

// Stops at the end mark instead of relying on count(), so the two are checked against each other.
// The check is non-fatal because GoogleTest's ASSERT macros can't be used in a function that
// returns a value.
std::vector<DiscoveryProbe> walk(const DiscoveryPortPlan& plan) {
  std::vector<DiscoveryProbe> probes;
  for (std::size_t i = 0;; ++i) {
    const DiscoveryProbe p = plan.at(i);
    if (p.port == 0) break;
    probes.push_back(p);
  }
  EXPECT_EQ(probes.size(), plan.count());
  return probes;
}

const Expected default_plan[] = {
    {80, 0, true, 250, false},     {3030, 6, false, 250, false}, {18910, 9, false, 250, false},
    {7125, 0, true, 250, false},   {8883, 1, false, 250, false}, {4408, 0, true, 250, false},
    {4409, 0, true, 250, false},
};

TEST(DiscoveryPortPlan, DefaultPlanIsTheSevenPrinterPorts) {
  // Setting the flag without giving a port must not change the default plan.
  for (const bool explicit_zero : {false, true}) {
    DiscoveryPortPlan plan;
    plan.explicit_port = explicit_zero;
    const auto probes = walk(plan);
    // Fatal, because a longer walk would index past the end of default_plan.
    ASSERT_EQ(probes.size(), 7u);
    for (std::size_t i = 0; i < probes.size(); ++i) expect_probe(probes[i], default_plan[i], "default");
    expect_probe(plan.at(7), empty_probe, "past the end");
    // The cast gives the largest index there is, which would wrap round if an offset were added to
    // it.
    expect_probe(plan.at(static_cast<std::size_t>(-1)), empty_probe, "huge index");
  }
}

TEST(DiscoveryPortPlan, SurveyAddsTheFurtherKnownPorts) {
  DiscoveryPortPlan plan;
  plan.mode = 1;
  const auto probes = walk(plan);
  ASSERT_EQ(probes.size(), 19u);
  for (std::size_t i = 0; i < 7; ++i) expect_probe(probes[i], default_plan[i], "survey");
  const Expected further[] = {
      {9883, 9, false, 250, true}, {18088, 9, false, 250, true}, {21, 0, false, 250, true},
      {22, 0, false, 250, true},   {443, 0, false, 250, true},   {554, 0, false, 250, true},
      {1883, 0, false, 250, true}, {6000, 0, false, 250, true},  {8080, 0, true, 250, false},
      {8081, 0, true, 250, false}, {8554, 0, false, 250, true},  {9999, 0, false, 250, true},
  };
  for (std::size_t i = 0; i < 12; ++i) expect_probe(probes[7 + i], further[i], "survey");
  expect_probe(plan.at(19), empty_probe, "past the end");
}

TEST(DiscoveryPortPlan, SurveyOfEveryPortYieldsEachPortOnce) {
  DiscoveryPortPlan plan;
  plan.mode = 1;
  plan.explicit_port = true;
  ASSERT_EQ(plan.count(), 65535u);
  // The 19 listed ports come first, then the rest in rising order. Index 19 is port 1 and index 38
  // is port 20; 21 and 22 were already listed, so index 39 jumps to 23.
  EXPECT_EQ(plan.at(19).port, 1);
  EXPECT_EQ(plan.at(38).port, 20);
  EXPECT_EQ(plan.at(39).port, 23);
  EXPECT_EQ(plan.at(65534).port, 65535);
  expect_probe(plan.at(65535), empty_probe, "past the end");

  // 65535 probes, none with port 0 and none repeated, leave no port out. The extra element lets
  // port 65535 be used as an index.
  std::vector<bool> seen(65536, false);
  for (std::size_t i = 0; i < plan.count(); ++i) {
    const DiscoveryProbe p = plan.at(i);
    ASSERT_NE(p.port, 0) << "index " << i;
    ASSERT_FALSE(seen[p.port]) << "port " << p.port << " twice";
    seen[p.port] = true;
    EXPECT_EQ(p.timeout_ms, 250u);
  }
  // A chosen-port survey tries HTTP on ports nobody listed. Nine listed
  // ports lie below 5000, so it is the 4991st unlisted port.
  expect_probe(plan.at(19 + 4990), {5000, 0, true, 250, false}, "unlisted");
  expect_probe(plan.at(7), {9883, 9, false, 250, true}, "listed");
}

TEST(DiscoveryPortPlan, ExplicitPortIsTheOnlyProbeWithTheLongerTimeout) {
  struct Case {
    std::uint32_t mode;
    std::uint16_t port;
    std::size_t count;
    Expected probe;
  } cases[] = {
      // Printer mode: every port gets the probe of its family ...
      {0, 22, 1, {22, 0, true, 1200, false}},
      {0, 5000, 1, {5000, 0, true, 1200, false}},
      {0, 8080, 1, {8080, 0, true, 1200, false}},
      {0, 80, 1, {80, 0, true, 1200, false}},
      {0, 3030, 1, {3030, 6, false, 1200, false}},
      {0, 8883, 1, {8883, 1, false, 1200, false}},
      {0, 18910, 1, {18910, 9, false, 1200, false}},
      // ... except where no probe could recognise a printer.
      {0, 1884, 1, {1884, 0, false, 1200, true}},
      {0, 9883, 1, {9883, 9, false, 1200, true}},
      {0, 9999, 1, {9999, 0, false, 1200, true}},
      {0, 18088, 1, {18088, 9, false, 1200, true}},
      {0, 1883, 0, empty_probe},
      // Survey mode keeps what the port is known as.
      {1, 1883, 1, {1883, 0, false, 1200, true}},
      {1, 22, 1, {22, 0, false, 1200, true}},
      {1, 5000, 1, {5000, 0, true, 1200, false}},
      {1, 8080, 1, {8080, 0, true, 1200, false}},
      {1, 3030, 1, {3030, 6, false, 1200, false}},
  };
  // A count of 0 goes with the empty probe: for port 1883 in printer mode even at(0) is past the
  // end, while a survey of the same port gives one probe.
  for (const Case& c : cases) {
    DiscoveryPortPlan plan;
    plan.mode = c.mode;
    plan.explicit_port = true;
    plan.port = c.port;
    EXPECT_EQ(plan.count(), c.count) << "mode " << c.mode << " port " << c.port;
    expect_probe(plan.at(0), c.probe, c.mode ? "explicit survey" : "explicit");
    expect_probe(plan.at(1), empty_probe, "past the end");
  }
}

TEST(DiscoveryPortPlan, KnownDependsOnModeOnlyForTheAlternateHttpPorts) {
  DiscoveryPortPlan printer;
  DiscoveryPortPlan survey;
  survey.mode = 1;
  expect_probe(printer.known(8080), {8080, 0, false, 250, true}, "printer");
  expect_probe(survey.known(8080), {8080, 0, true, 250, false}, "survey");
  expect_probe(printer.known(8081), {8081, 0, false, 250, true}, "printer");
  expect_probe(survey.known(8081), {8081, 0, true, 250, false}, "survey");
  // An unlisted port gets HTTP only in a survey of chosen ports.
  expect_probe(printer.known(5000), {5000, 0, false, 250, true}, "printer");
  expect_probe(survey.known(5000), {5000, 0, false, 250, true}, "survey");
  survey.explicit_port = true;
  expect_probe(survey.known(5000), {5000, 0, true, 250, false}, "survey of chosen ports");
  expect_probe(survey.known(1884), {1884, 0, false, 250, true}, "survey of chosen ports");
  // Unlike at() past the end, a lookup of port 0 is marked unidentifiable.
  expect_probe(printer.known(0), {0, 0, false, 250, true}, "port 0");
}

}  // namespace
