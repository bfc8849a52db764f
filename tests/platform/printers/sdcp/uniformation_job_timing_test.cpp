// The remaining time of a resin job as the Uniformation parser publishes it,
// driven through the status messages a printer sends while its layers cycle
// through lowering, exposing and lifting.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/printers/sdcp/uniformation_sdcp_parser.h"
#include "platform/printers/sdcp/uniformation_test_messages.h"

namespace {

using namespace tessaline::platform;
using namespace uniformation_test;

constexpr int lowering = 2;
constexpr int exposing = 3;
constexpr int lifting = 4;
constexpr int layers = 40;

// A printer whose job clock (CurrentTicks) runs with the engine clock.
struct ResinRun {
  UniformationSdcpParser parser{2, board};
  std::uint64_t now = 10000;
  long long ticks = 0;
  std::optional<long long> total;

  // Named, one status of layer 1, and (optionally) the history with 2 bottom
  // and 2 transition layers, so that layers from 4 on are steady.
  explicit ResinRun(bool history_known) {
    EXPECT_EQ(parser.ingest(attributes(), now), SdcpIngest::identity);
    status(lowering, 1);
    if (history_known) parser.ingest(history(history_entry(task, "/media/usb/Part.ctb")), now);
  }

  // The published remaining seconds after one status.
  std::optional<std::uint32_t> status(int mode, int layer, int machine = 1) {
    Resin r = Resin().with_machine(machine).with_mode(mode).with_layer(layer, layers).with_ticks(ticks, total.value_or(-1));
    EXPECT_EQ(parser.ingest(resin(r), now), SdcpIngest::status);
    tessaline::core::PrinterSnapshot s;
    parser.snapshot_into(s, now);
    if (!s.job.remaining_known) return std::nullopt;
    return s.job.remaining_seconds;
  }

  void advance(long long ms) {
    now += static_cast<std::uint64_t>(ms);
    ticks += ms;
  }

  // One layer's cycle; returns what was published as it began.
  std::optional<std::uint32_t> layer(int number, long long low, long long expose, long long lift) {
    const std::optional<std::uint32_t> first = status(lowering, number);
    advance(low);
    status(exposing, number);
    advance(expose);
    status(lifting, number);
    advance(lift);
    return first;
  }

  // Bottom layers (10 s each) up to layer 3, steady 4 s layers from 4 on, up
  // to and including `last`.
  void run_to(int last) {
    for (int n = 1; n <= last; ++n) {
      if (n < 4) {
        layer(n, 2500, 5000, 2500);
      } else {
        layer(n, 1000, 2000, 1000);
      }
    }
  }
};

TEST(UniformationJobTiming, PrinterRemainderOutsideARunningJob) {
  UniformationSdcpParser parser(2, board);
  parser.ingest(attributes(), 0);
  const auto published = [&](const Resin& r) -> std::optional<std::uint32_t> {
    parser.ingest(resin(r), 100);
    tessaline::core::PrinterSnapshot s;
    parser.snapshot_into(s, 100);
    return s.job.remaining_known ? std::optional<std::uint32_t>(s.job.remaining_seconds) : std::nullopt;
  };
  EXPECT_EQ(published(Resin().with_mode(1).with_layer(0).with_ticks(0, 999)), 1u) << "preparing: the next whole second";
  EXPECT_EQ(published(Resin().with_mode(1).with_layer(0).with_ticks(0)), std::nullopt) << "no total, nothing";
  EXPECT_EQ(published(Resin().with_mode(7).with_layer(40, 40).with_ticks(5000, 9000)), std::nullopt)
      << "finishing publishes nothing";
  EXPECT_EQ(published(Resin().with_mode(exposing).with_layer(5).with_ticks(1000, 2500)), 2u)
      << "an estimate of 1500 ms is 2 s";
}

TEST(UniformationJobTiming, PausedHoldsTheLastEstimate) {
  ResinRun run(false);
  run.total = 900000 + 100000;
  run.ticks = 100000;
  EXPECT_EQ(run.status(exposing, 5), 900u);
  for (int i = 0; i < 3; ++i) {
    run.now += 3000;  // the job clock stands still while paused
    EXPECT_EQ(run.status(6, 5), 900u) << i;
  }
}

TEST(UniformationJobTiming, CycleModelNeedsFiveSteadyCyclesAndTheHistory) {
  // Without a printer total the estimate is the time per finished layer,
  // or, with five steady cycles known, the cycle model.
  ResinRun without(false);
  without.run_to(11);
  // 3 layers of 10 s and 8 of 4 s before layer 12: 62 s, 28 layers left.
  const double per_layer = (3 * 10000.0 + 8 * 4000.0) / 12;
  EXPECT_EQ(without.layer(12, 1000, 2000, 1000), static_cast<std::uint32_t>(std::ceil(per_layer * 28 / 1000)));

  ResinRun with(true);
  with.run_to(11);
  // A 4 s cycle, this layer's whole cycle and 27 more.
  EXPECT_EQ(with.layer(12, 1000, 2000, 1000), 112u);

  // A break in the statuses forgets the cycles; five new ones are needed.
  with.advance(10001);
  EXPECT_NE(with.layer(13, 1000, 2000, 1000), 108u);
  for (int n = 14; n <= 18; ++n) with.layer(n, 1000, 2000, 1000);
  EXPECT_EQ(with.layer(19, 1000, 2000, 1000), 4u * (layers - 19));
}

TEST(UniformationJobTiming, ACycleOfAnImpossibleLengthIsNotKept) {
  ResinRun run(true);
  run.run_to(7);  // steady cycles of layers 4 to 6 complete; layer 7's completes as layer 8 begins
  // Layer 8 exposes for more than a day of job clock within one second.
  run.status(lowering, 8);
  run.advance(1000);
  run.status(exposing, 8);
  run.now += 1000;
  run.ticks += 86400001;
  run.status(lifting, 8);
  run.advance(1000);
  EXPECT_NE(run.layer(9, 1000, 2000, 1000), 4u * (layers - 9)) << "still four samples";
  EXPECT_EQ(run.layer(10, 1000, 2000, 1000), 4u * (layers - 10)) << "the fifth normal cycle completes the ring";
}

TEST(UniformationJobTiming, BlendIsSlewLimitedOnTheJobClock) {
  // The printer's own total is 20 s short of what the layers really take.
  ResinRun run(true);
  run.total = 3 * 10000 + 36 * 4000 - 20000;
  struct Published {
    int layer;
    std::uint64_t at;
    std::uint32_t seconds;
    double printer_seconds;  // what the printer's own total leaves
  };
  std::vector<Published> series;
  for (int n = 1; n < layers; ++n) {
    const long long low = n < 4 ? 2500 : 1000;
    // One short exposure makes the model drop by seconds at once.
    const long long expose = n < 4 ? 5000 : n == 30 ? 200 : 2000;
    const long long lift = n < 4 ? 2500 : 1000;
    for (const auto& [mode, length] : {std::pair<int, long long>{lowering, low}, {exposing, expose}, {lifting, lift}}) {
      if (const std::optional<std::uint32_t> seconds = run.status(mode, n)) {
        series.push_back({n, run.now, *seconds, std::max(0.0, static_cast<double>(*run.total - run.ticks) / 1000.0)});
      }
      run.advance(length);
    }
  }
  ASSERT_GT(series.size(), 100u);
  // Once the model is in use (five steady cycles: from layer 9 on) the value
  // follows the job clock: it never rises, and falls at most twice as fast.
  for (std::size_t i = 1; i < series.size(); ++i) {
    if (series[i - 1].layer < 10) continue;
    const double dt = static_cast<double>(series[i].at - series[i - 1].at) / 1000.0;
    const double change = static_cast<double>(series[i].seconds) - series[i - 1].seconds;
    EXPECT_GE(change, -2.0 * dt - 1.0) << "layer " << series[i].layer;
    EXPECT_LE(change, 1.0) << "layer " << series[i].layer;
  }
  // Towards the end the model adds most of the 20 s the printer's total left out.
  double added = 0.0;
  for (const Published& p : series) added = std::max(added, p.seconds - p.printer_seconds);
  EXPECT_GT(added, 10.0);
  EXPECT_LE(added, 21.0);
}

TEST(UniformationJobTiming, HowLongAPauseLastedChangesNothingAfterIt) {
  // The printer's own total is far short, so the model is blended in over
  // half a minute from the fifth steady cycle (layer 9) on. One job pauses in
  // that ramp for 3 s, the other for a minute; once printing again, both
  // publish the same, since paused time does not count towards the ramp.
  const auto resumed = [](int paused_statuses) {
    ResinRun run(true);
    run.total = 105000;
    run.run_to(9);
    run.status(lowering, 10);
    run.advance(1000);
    run.status(exposing, 10);
    for (int i = 0; i < paused_statuses; ++i) {
      run.now += 3000;  // the job clock stands still while paused
      run.status(6, 10);
    }
    run.now += 3000;
    std::vector<std::uint32_t> published;
    for (int n = 10; n < 16; ++n) {
      for (int mode : {lowering, exposing, lifting}) {
        if (n == 10 && mode == lowering) continue;
        published.push_back(run.status(mode, n).value_or(0));
        run.advance(1000);
      }
    }
    return published;
  };
  const std::vector<std::uint32_t> short_pause = resumed(1);
  const std::vector<std::uint32_t> long_pause = resumed(20);
  EXPECT_EQ(long_pause, short_pause);
  // Still ramping when the job resumed: well short of the model's 120 s.
  ASSERT_FALSE(short_pause.empty());
  EXPECT_LT(short_pause.front(), 90u);
}

TEST(UniformationLayerExecution, ReadsTheExposureOfTheLoggedLayer) {
  const std::string layer7 = "[printer][Info][1000]:layer 7:\n";
  const std::string execute = "[printer][Info][1000]:execute: z_move exposure_time 2500 light 255\n";
  struct Log {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> time;
    std::uint16_t layer;
    std::uint32_t exposure;
  };
  const Log logs[] = {
      {"a layer and its execution", layer7 + execute, 1000, 7, 2500},
      {"a fraction is ignored", layer7 + "[printer][Info][1000]:execute: exposure_time 2500.5\n", 1000, 7, 2500},
      {"leading zeros", "[printer][Info][0001000]:layer 7:\n[printer][Info][01000]:execute: exposure_time 2500\n",
       1000, 7, 2500},
      {"a later execution replaces it", layer7 + execute + "[printer][Info][1000]:execute: exposure_time 3000\n", 1000,
       7, 3000},
      {"no line feed after the execution", layer7 + execute.substr(0, execute.size() - 1), std::nullopt, 0, 0},
      {"a dot at the end", layer7 + "[printer][Info][1000]:execute: exposure_time 2500.\n", std::nullopt, 0, 0},
      {"a following layer drops it", layer7 + execute + "[printer][Info][1200]:layer 8:\n", std::nullopt, 0, 0},
      {"another time", layer7 + "[printer][Info][1001]:execute: exposure_time 2500\n", std::nullopt, 0, 0},
      {"twice named", layer7 + "[printer][Info][1000]:execute: exposure_time 1 exposure_time 2\n", std::nullopt, 0, 0},
      {"an exposure over a day", layer7 + "[printer][Info][1000]:execute: exposure_time 86400001\n", std::nullopt, 0,
       0},
      {"no exposure", layer7 + "[printer][Info][1000]:execute: exposure_time 0\n", std::nullopt, 0, 0},
      {"a layer beyond 65535", "[printer][Info][1000]:layer 65536:\n" + execute, std::nullopt, 0, 0},
      {"an argument line ends the record",
       layer7 + "[printer][Info][1000]:set exec_args.exposure_time = 9\n" + execute, std::nullopt, 0, 0},
      {"other lines pass", layer7 + "noise\n[printer][Warn][1000]:x\n" + execute, 1000, 7, 2500},
      {"a NUL byte", layer7 + std::string("\0", 1) + execute, std::nullopt, 0, 0},
  };
  for (const Log& log : logs) {
    const std::optional<UniformationLayerExecution> read = uniformation_layer_execution(log.text);
    ASSERT_EQ(read.has_value(), log.time.has_value()) << log.name;
    if (!read) continue;
    EXPECT_EQ(read->log_time_ms, *log.time) << log.name;
    EXPECT_EQ(read->layer, log.layer) << log.name;
    EXPECT_EQ(read->exposure_ms, log.exposure) << log.name;
  }
  EXPECT_FALSE(uniformation_layer_execution(""));
  EXPECT_FALSE(uniformation_layer_execution(std::string(32769, '\n')));
}

}  // namespace
