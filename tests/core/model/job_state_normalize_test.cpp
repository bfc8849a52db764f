/*
 * Checks JobState::normalize, which repairs a filled-in job in place so that its numbers are
 * finite and in range and its fields agree with each other. Each test starts from a usable job,
 * spoils some fields, calls normalize once and reads the fields back. The first tests cover single
 * values and their known flags; the later ones cover rules that depend on phase, condition and
 * availability, where one field decides whether others are kept. The last one checks that a second
 * pass finds nothing left to change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model/job_state.h"

using namespace tessaline::core;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
// Infinity is treated like NaN and not as a very large number: it ends at 0, not at the upper
// limit.
constexpr float inf_f = std::numeric_limits<float>::infinity();

// Both fields matter as a baseline. An unavailable job has its phase reset, and an idle one loses
// its progress, so without them the value tests would trip over those rules instead of the one
// they check.
JobState available_job() {
  JobState job;
  job.available = true;
  job.phase = JobPhase::printing;
  return job;
}

}  // namespace

// The flag is judged on the value as it came in, not on the repaired one: 150 is clamped to 100
// and still becomes unknown, while an incoming 100 stays known. The -0.0f row concerns the flag,
// since -0.0f and 0.0f compare equal.
TEST(JobStateNormalize, ProgressFlagIsJudgedOnTheStoredValue) {
  struct Case {
    float in;
    float out;
    bool known;
  } cases[] = {
      {nan_f, 0.0f, false}, {-5.0f, 0.0f, false}, {150.0f, 100.0f, false}, {42.0f, 42.0f, true},
      {-0.0f, 0.0f, true},  {100.0f, 100.0f, true}, {inf_f, 0.0f, false},  {-inf_f, 0.0f, false},
  };
  for (const Case& c : cases) {
    JobState job = available_job();
    job.progress_percent = c.in;
    job.progress_known = true;
    job.normalize();
    EXPECT_EQ(job.progress_percent, c.out) << c.in;
    EXPECT_EQ(job.progress_known, c.known) << c.in;
  }
  // The flag is left at its default here: a valid 42 does not make progress known by itself.
  JobState unknown = available_job();
  unknown.progress_percent = 42.0f;
  unknown.normalize();
  EXPECT_FALSE(unknown.progress_known);
}

TEST(JobStateNormalize, NonFiniteReadingsBecomeZeroAndUnknown) {
  JobState job = available_job();
  job.nozzle_current_c = nan_f;
  job.nozzle_current_known = true;
  job.bed_target_c = inf_f;
  job.bed_target_known = true;
  job.chamber_current_c = 31.5f;
  job.chamber_current_known = true;
  // Each axis has its own flag, so a bad x must not cost the job its good y.
  job.x_mm = nan_f;
  job.x_known = true;
  job.y_mm = 12.0f;
  job.y_known = true;
  job.position_known = true;
  // toolhead_count is still 0, and index 11 is the last slot when the count limit is 12, so this
  // one lies well outside the used range.
  job.toolheads[11].current_c = -inf_f;
  job.toolheads[11].current_known = true;
  job.toolheads[11].target_c = nan_f;
  job.toolheads[11].target_known = true;
  // Power runs up to 1, so 3 is cut to 1; the NaN diameter has no nearest limit and becomes 0.
  job.toolheads[11].power = 3.0f;
  job.toolheads[11].diameter_mm = nan_f;
  job.normalize();

  EXPECT_EQ(job.nozzle_current_c, 0.0f);
  EXPECT_FALSE(job.nozzle_current_known);
  EXPECT_EQ(job.bed_target_c, 0.0f);
  EXPECT_FALSE(job.bed_target_known);
  EXPECT_EQ(job.chamber_current_c, 31.5f);
  EXPECT_TRUE(job.chamber_current_known);
  EXPECT_EQ(job.x_mm, 0.0f);
  EXPECT_FALSE(job.x_known);
  EXPECT_TRUE(job.y_known);
  EXPECT_TRUE(job.position_known);  // the whole-position flag is left alone
  // Toolheads beyond the count are still cleaned.
  EXPECT_EQ(job.toolheads[11].current_c, 0.0f);
  EXPECT_FALSE(job.toolheads[11].current_known);
  EXPECT_FALSE(job.toolheads[11].target_known);
  EXPECT_EQ(job.toolheads[11].power, 1.0f);
  EXPECT_EQ(job.toolheads[11].diameter_mm, 0.0f);
}

// Speed may exceed 100, so 250 stays, whereas the same 250 is cut to 100 for the fan. A NaN flow
// becomes 0 but keeps its known flag, unlike the temperatures in the test above.
TEST(JobStateNormalize, RangesApplyOnlyWhereTheyMeanSomething) {
  JobState job = available_job();
  job.speed_percent = 250.0f;
  job.flow_percent = nan_f;
  job.flow_known = true;
  job.velocity_mm_s = inf_f;
  job.fan_percent = 250.0f;
  job.bed_power = 1.5f;
  job.normalize();
  EXPECT_EQ(job.speed_percent, 250.0f);
  EXPECT_EQ(job.flow_percent, 0.0f);
  EXPECT_TRUE(job.flow_known);
  EXPECT_EQ(job.velocity_mm_s, 0.0f);
  EXPECT_EQ(job.fan_percent, 100.0f);
  EXPECT_EQ(job.bed_power, 1.0f);
}

// The count is limited to 12 before the active index is judged. With 20 and 12, the index would
// fit the incoming count but not the limited one, so it becomes -1; with 20 and 11 it stays. A
// valid index lies between 0 and count - 1, so a count of 0 leaves none.
TEST(JobStateNormalize, ToolheadCountAndActiveToolhead) {
  struct Case {
    std::uint8_t count;
    std::int32_t active;
    std::uint8_t count_out;
    std::int32_t active_out;
  } cases[] = {{20, 12, 12, -1}, {20, 11, 12, 11}, {2, 3, 2, -1}, {2, 1, 2, 1}, {2, -4, 2, -1}, {0, 0, 0, -1}};
  for (const Case& c : cases) {
    JobState job = available_job();
    job.toolhead_count = c.count;
    job.active_toolhead = c.active;
    job.normalize();
    // A std::uint8_t would be streamed as a character, hence the conversion to int in the failure
    // text.
    EXPECT_EQ(job.toolhead_count, c.count_out) << int{c.count} << "/" << c.active;
    EXPECT_EQ(job.active_toolhead, c.active_out) << int{c.count} << "/" << c.active;
  }
}

// Anything below zero becomes the marker -1 rather than 0, because 0 would claim an empty spool.
// Values over 100 are cut to 100. The slots, external spools and compatibility slot are separate
// members, so each needs its own check.
TEST(JobStateNormalize, MaterialRemainingIsClampedEverywhere) {
  JobState job = available_job();
  job.materials.slots.resize(3);
  job.materials.slots[0].remaining_percent = -7;
  job.materials.slots[1].remaining_percent = 140;
  job.materials.slots[2].remaining_percent = 55;
  job.materials.external_spools.resize(1);
  job.materials.external_spools[0].remaining_percent = 101;
  job.materials.compatibility_slot.remaining_percent = -100;
  job.normalize();
  EXPECT_EQ(job.materials.slots[0].remaining_percent, -1);
  EXPECT_EQ(job.materials.slots[1].remaining_percent, 100);
  EXPECT_EQ(job.materials.slots[2].remaining_percent, 55);
  EXPECT_EQ(job.materials.external_spools[0].remaining_percent, 100);
  EXPECT_EQ(job.materials.compatibility_slot.remaining_percent, -1);
}

// An idle printer may keep an activity only while its condition is busy, and even then printing
// and preparing are dropped because they contradict the idle phase. Calibration survives as the
// kind with calibrating or bed_leveling; with nozzle_heating the activity stays but the kind goes
// back to print.
TEST(JobStateNormalize, IdlePrinterKeepsOnlyBusyActivities) {
  struct Case {
    const char* what;
    PrinterCondition condition;
    PrinterActivity activity;
    JobKind kind;
    PrinterActivity activity_out;
    JobKind kind_out;
  } cases[] = {
      {"busy heating", PrinterCondition::busy, PrinterActivity::nozzle_heating, JobKind::calibration,
       PrinterActivity::nozzle_heating, JobKind::print},
      {"busy calibrating", PrinterCondition::busy, PrinterActivity::calibrating, JobKind::calibration,
       PrinterActivity::calibrating, JobKind::calibration},
      {"busy levelling", PrinterCondition::busy, PrinterActivity::bed_leveling, JobKind::calibration,
       PrinterActivity::bed_leveling, JobKind::calibration},
      {"busy purging", PrinterCondition::busy, PrinterActivity::filament_purging, JobKind::print,
       PrinterActivity::filament_purging, JobKind::print},
      {"busy printing", PrinterCondition::busy, PrinterActivity::printing, JobKind::calibration,
       PrinterActivity::none, JobKind::print},
      {"busy preparing", PrinterCondition::busy, PrinterActivity::preparing, JobKind::print, PrinterActivity::none,
       JobKind::print},
      {"ready printing", PrinterCondition::ready, PrinterActivity::printing, JobKind::calibration,
       PrinterActivity::none, JobKind::print},
      {"ready heating", PrinterCondition::ready, PrinterActivity::nozzle_heating, JobKind::print,
       PrinterActivity::none, JobKind::print},
  };
  for (const Case& c : cases) {
    JobState job = available_job();
    job.phase = JobPhase::idle;
    job.condition = c.condition;
    job.activity = c.activity;
    job.kind = c.kind;
    // All details start away from their cleared values, so a reset that did not happen shows up.
    job.activity_toolhead = 1;
    job.activity_value = 30;
    job.activity_step = 4;
    job.progress_percent = 40.0f;
    job.progress_known = true;
    job.elapsed_seconds = 10;
    job.elapsed_known = true;
    job.remaining_seconds = 20;
    job.remaining_known = true;
    job.current_layer = 5;
    job.total_layers = 9;
    job.normalize();
    EXPECT_EQ(job.activity, c.activity_out) << c.what;
    EXPECT_EQ(job.kind, c.kind_out) << c.what;
    EXPECT_EQ(job.progress_percent, 0.0f) << c.what;
    EXPECT_FALSE(job.progress_known || job.elapsed_known || job.remaining_known) << c.what;
    // One sum covers four counters that start at 10 + 20 + 5 + 9 = 44; a single one left uncleared
    // makes it nonzero.
    EXPECT_EQ(job.elapsed_seconds + job.remaining_seconds + job.current_layer + job.total_layers, 0u) << c.what;
    // Details survive only with a surviving activity.
    const bool kept = c.activity_out != PrinterActivity::none;
    // Cleared means -1 for the toolhead and value but 0 for the step.
    EXPECT_EQ(job.activity_toolhead, kept ? 1 : -1) << c.what;
    EXPECT_EQ(job.activity_value, kept ? 30 : -1) << c.what;
    EXPECT_EQ(job.activity_step, kept ? 4 : 0) << c.what;
  }
}

// In these four phases the activity itself is still worth showing, but its toolhead, value and
// counts described work in progress and are reset.
TEST(JobStateNormalize, EndedOrPausedJobsKeepActivityButLoseDetails) {
  for (JobPhase phase : {JobPhase::paused, JobPhase::completed, JobPhase::failed, JobPhase::cancelled}) {
    JobState job = available_job();
    job.phase = phase;
    job.activity = PrinterActivity::filament_changing;
    job.activity_toolhead = 2;
    job.activity_value = 7;
    job.activity_current = 3;
    job.activity_total = 9;
    job.activity_text_preferred = true;
    job.progress_percent = 50.0f;
    job.progress_known = true;
    job.normalize();
    EXPECT_EQ(job.activity, PrinterActivity::filament_changing);
    EXPECT_EQ(job.activity_toolhead, -1);
    EXPECT_EQ(job.activity_value, -1);
    EXPECT_EQ(job.activity_current + job.activity_total, 0);
    EXPECT_FALSE(job.activity_text_preferred);
    EXPECT_TRUE(job.progress_known);  // only idle loses its progress
  }
  // The counterpart: a job still printing keeps its 3 of 25.
  JobState printing = available_job();
  printing.activity = PrinterActivity::bed_leveling;
  printing.activity_current = 3;
  printing.activity_total = 25;
  printing.normalize();
  EXPECT_EQ(printing.activity_current, 3);
  EXPECT_EQ(printing.activity_total, 25);
}

// Losing the printer clears what described the running job, but the name, temperatures, condition,
// kind and progress stay. Progress survives because the phase becomes unknown and not idle, so the
// idle rule does not apply.
TEST(JobStateNormalize, UnavailablePrinterLosesItsJobButKeepsReadings) {
  JobState job;
  job.available = false;
  job.phase = JobPhase::printing;
  job.resin_stage = ResinStage::exposing;
  job.resin.profile_name = "grey";
  job.resin.bottom_layers = 4;
  job.chamber_target_c = 30.0f;
  job.bottle_ml = 200.0f;
  job.feeder_enabled = true;
  job.vat_remaining_ml = 50.0f;
  job.resin_used_ml = 12.0f;
  job.vat_low = false;
  job.activity = PrinterActivity::homing;
  job.activity_value = 9;
  job.name = "part";
  job.nozzle_current_c = 210.0f;
  job.nozzle_current_known = true;
  job.condition = PrinterCondition::attention;
  job.kind = JobKind::calibration;
  job.progress_percent = 20.0f;
  job.progress_known = true;
  job.normalize();

  EXPECT_EQ(job.phase, JobPhase::unknown);
  EXPECT_EQ(job.resin_stage, ResinStage::none);
  EXPECT_TRUE(job.resin.profile_name.empty());
  EXPECT_FALSE(job.resin.bottom_layers.has_value());
  // One condition covers six fields, so a failure here does not tell which of them was left set.
  EXPECT_FALSE(job.chamber_target_c || job.bottle_ml || job.feeder_enabled || job.vat_remaining_ml ||
               job.resin_used_ml || job.vat_low);
  EXPECT_EQ(job.activity, PrinterActivity::none);
  EXPECT_EQ(job.activity_value, -1);
  EXPECT_EQ(job.message, "Printer unavailable");
  EXPECT_EQ(job.name, "part");
  EXPECT_EQ(job.nozzle_current_c, 210.0f);
  EXPECT_TRUE(job.nozzle_current_known);
  EXPECT_EQ(job.condition, PrinterCondition::attention);
  EXPECT_EQ(job.kind, JobKind::calibration);
  EXPECT_TRUE(job.progress_known);
}

// Compares the first pass with the second, not with expected values. A rule that relied on a field
// which a later rule changes would give a different result the second time.
TEST(JobStateNormalize, RunningTwiceChangesNothingMore) {
  JobState job = available_job();
  job.phase = JobPhase::idle;
  job.condition = PrinterCondition::busy;
  job.activity = PrinterActivity::homing;
  job.fan_percent = nan_f;
  job.toolhead_count = 30;
  job.normalize();
  // The copy is taken after the first pass, so job keeps that result for comparison.
  JobState again = job;
  again.normalize();
  EXPECT_EQ(again.activity, job.activity);
  EXPECT_EQ(again.fan_percent, job.fan_percent);
  EXPECT_EQ(again.toolhead_count, job.toolhead_count);
  EXPECT_EQ(again.kind, job.kind);
}
