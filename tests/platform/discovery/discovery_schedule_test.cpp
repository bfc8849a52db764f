/*
 * Tests the bookkeeping of a scan: which host and port to probe next, and which percentages to
 * report. start() hands out a host, a port index and a slot while one of the five slots is free
 * and work remains; finish() must be given that same probe back. By default a slot keeps its host
 * until the ports are done, whereas interleaved it takes one pair at a time. The progress counter
 * is independent of this and is stepped once per probe.
 */
#include "platform/discovery/discovery_schedule.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using tessaline::platform::DiscoveryProgress;
using tessaline::platform::PrinterDiscoverySchedule;

namespace {

using Probe = PrinterDiscoverySchedule::Probe;

std::vector<Probe> start_all(PrinterDiscoverySchedule& schedule) {
  std::vector<Probe> started;
  while (auto probe = schedule.start()) started.push_back(*probe);
  return started;
}

TEST(DiscoverySchedule, FiveSlotsEachWorkThroughOneHostsPortsInOrder) {
  PrinterDiscoverySchedule schedule;
  schedule.clear(7, 3);
  // With seven hosts, five start at once, and hosts 5 and 6 wait until a slot has done all three
  // ports of its host.
  std::vector<Probe> running = start_all(schedule);
  ASSERT_EQ(running.size(), 5u);
  for (std::uint64_t slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(running[slot].slot, slot);
    EXPECT_EQ(running[slot].host, slot);
    EXPECT_EQ(running[slot].probe, 0u);
  }

  // Slot 2 finishes its first port: it goes on with the same host's next port.
  schedule.finish(running[2]);
  auto next = schedule.start();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->slot, 2u);
  EXPECT_EQ(next->host, 2u);
  EXPECT_EQ(next->probe, 1u);
  EXPECT_FALSE(schedule.start());

  // Run everything to the end; every (host, port) pair is probed exactly once.
  std::set<std::pair<std::uint64_t, std::uint64_t>> probed;
  for (const Probe& p : running) probed.insert({p.host, p.probe});
  probed.insert({next->host, next->probe});
  // Slot 2's first probe was already finished, so its successor takes its place; otherwise the
  // loop would finish the old one again and never the new one.
  running[2] = *next;
  while (!running.empty()) {
    const Probe done = running.front();
    running.erase(running.begin());
    schedule.finish(done);
    for (const Probe& p : start_all(schedule)) {
      EXPECT_TRUE(probed.insert({p.host, p.probe}).second) << p.host << ":" << p.probe;
      running.push_back(p);
    }
  }
  EXPECT_EQ(probed.size(), 21u);
  EXPECT_TRUE(schedule.finished());
}

TEST(DiscoverySchedule, AHostIsNotFinishedWhileItsSlotStillOwnsIt) {
  PrinterDiscoverySchedule schedule;
  schedule.clear(1, 2);
  const auto first = schedule.start();
  ASSERT_TRUE(first);
  EXPECT_FALSE(schedule.start());  // the one host is taken, its slot is busy
  schedule.finish(*first);
  EXPECT_FALSE(schedule.finished());  // its second port is still to come
  const auto second = schedule.start();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->probe, 1u);
  schedule.finish(*second);
  EXPECT_TRUE(schedule.finished());
  EXPECT_FALSE(schedule.start());
}

TEST(DiscoverySchedule, StaleOrForeignFinishChangesNothing) {
  PrinterDiscoverySchedule schedule;
  schedule.clear(2, 2);
  const auto probe = schedule.start();
  ASSERT_TRUE(probe);
  schedule.finish(Probe{probe->host, probe->probe + 1, probe->slot});
  // Slots run from 0 to 4, so 9 must be ignored, not used as an index. The line before names the
  // right slot but a port it isn't working on.
  schedule.finish(Probe{probe->host, probe->probe, 9});
  EXPECT_TRUE(schedule.slots[0].in_flight);
  schedule.finish(*probe);
  schedule.finish(*probe);  // twice: the slot has moved on, nothing more happens
  EXPECT_FALSE(schedule.slots[0].in_flight);
  EXPECT_EQ(schedule.slots[0].probe, 1u);
}

TEST(DiscoverySchedule, InterleavedSlotsTakeOnePairEach) {
  PrinterDiscoverySchedule schedule;
  schedule.clear(2, 3, true);
  const std::vector<Probe> running = start_all(schedule);
  ASSERT_EQ(running.size(), 5u);
  // Pairs are dealt out host by host, so with 3 ports pair n is host n / 3 and port n % 3: n = 4
  // is {1, 1}. The sixth and last, {1, 2}, has to wait for a free slot.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
  for (std::size_t i = 0; i < running.size(); ++i) {
    EXPECT_EQ(std::make_pair(running[i].host, running[i].probe), expected[i]);
  }
  schedule.finish(running[0]);
  EXPECT_FALSE(schedule.slots[0].active);
  const auto last = schedule.start();
  ASSERT_TRUE(last);
  EXPECT_EQ(std::make_pair(last->host, last->probe), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  EXPECT_FALSE(schedule.start());
}

TEST(DiscoverySchedule, NothingToDoWithoutHostsOrPorts) {
  PrinterDiscoverySchedule schedule;
  schedule.clear(0, 7);
  EXPECT_FALSE(schedule.start());
  EXPECT_TRUE(schedule.finished());
  schedule.clear(3, 0);
  EXPECT_FALSE(schedule.start());
}

// Collects what step() reports, which is nothing on the last probe: of 6, the first gives 100 / 6
// rounded down, 16, and the sixth gives none.
std::vector<std::uint64_t> percents(std::uint64_t total) {
  DiscoveryProgress progress(total);
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (auto percent = progress.step()) out.push_back(*percent);
  }
  return out;
}

TEST(DiscoveryProgress, ATargetsSixProbes) {
  EXPECT_EQ(percents(6), (std::vector<std::uint64_t>{16, 33, 50, 66, 83}));
}

TEST(DiscoveryProgress, AFullLanStepsByAtLeastTwoAndLeavesHundredForTheEnd) {
  // Each of the 1792 probes adds less than 0.06 percent, so no whole number is jumped over. Steps
  // of two then give 2, 4 and so on up to 98, which is 49 lines.
  const std::vector<std::uint64_t> lines = percents(256 * 7);
  ASSERT_FALSE(lines.empty());
  std::uint64_t last = 0;
  for (std::uint64_t percent : lines) {
    EXPECT_GE(percent, last + 2);
    EXPECT_LT(percent, 100u);
    last = percent;
  }
  EXPECT_EQ(lines.back(), 98u);
  EXPECT_EQ(lines.size(), 49u);
  EXPECT_TRUE(percents(1).empty());  // one probe: 100 comes only at the end
  EXPECT_TRUE(percents(0).empty());
}

}  // namespace
