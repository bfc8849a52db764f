/*
 * Checks the pure functions that turn a job's state into label text, a cleaned job name, or a
 * yes/no answer on waking the display or an animation. Most tests walk a table of cases, build a
 * fresh JobState or pass the values directly, and compare one result. The label tests pin which
 * field wins when several could supply the text. The wake tests compare a previous state with a
 * current one, so what matters there is the change and not the state alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/model/display_wake.h"
#include "core/model/job_labels.h"
#include "core/text/job_name_display.h"

using namespace tessaline::core;

namespace {

// NaN compares false with every number, so rows using it show that a missing reading neither
// counts as heating nor as crossing a progress mark.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Makes enum values from plain integers, including ones with no enumerator, so the loops can step
// past the end of a label table.
template <typename E>
E as(int v) {
  return static_cast<E>(v);
}

}  // namespace

TEST(JobLabels, PhaseAndActivityLabelsCoverTheirTablesAndNothingElse) {
  const char* phases[] = {"Unavailable", "Standby", "Preparing", "Printing", "Paused",
                          "Complete",    "Failed",  "Cancelled", "Unavailable"};
  // Index 0 is the unknown phase and 8 is the first value past cancelled (7); both must give the
  // same fallback text.
  for (int v = 0; v <= 8; ++v) EXPECT_STREQ(phase_label(as<JobPhase>(v)), phases[v]) << v;
  EXPECT_STREQ(phase_label(as<JobPhase>(255)), "Unavailable");

  const char* activities[] = {"Unavailable",        "Standby",          "Preparing",        "Heating nozzle",
                              "Heating bed",        "Homing toolhead",  "Leveling the bed", "Cleaning nozzle",
                              "Calibrating",        "Changing filament", "Unloading filament",
                              "Loading filament",   "Purging filament", "Printing",         "Paused",
                              "Complete",           "Failed",           "Cancelled",        "Unavailable"};
  // The tables are indexed by the enum's number, so a new activity in the middle shifts every
  // later row. 17 is cancelled and 18 is the first value outside the table.
  for (int v = 0; v <= 18; ++v) EXPECT_STREQ(printer_activity_label(as<PrinterActivity>(v)), activities[v]) << v;
  EXPECT_STREQ(printer_activity_label(as<PrinterActivity>(200)), "Unavailable");
}

// Busy, attention and error replace the label whatever the kind and phase are, while ready, normal
// and unknown let the job through. Calibration then replaces the text only while preparing or
// printing: a paused calibration reads "Paused".
TEST(JobLabels, JobStatusLabelChecksConditionThenCalibrationThenPhase) {
  struct Case {
    PrinterCondition condition;
    JobKind kind;
    JobPhase phase;
    const char* label;
  } cases[] = {
      {PrinterCondition::busy, JobKind::calibration, JobPhase::printing, "Printer busy"},
      {PrinterCondition::attention, JobKind::print, JobPhase::paused, "Needs attention"},
      {PrinterCondition::error, JobKind::print, JobPhase::idle, "Printer error"},
      {PrinterCondition::ready, JobKind::calibration, JobPhase::preparing, "Calibration"},
      {PrinterCondition::normal, JobKind::calibration, JobPhase::printing, "Calibration"},
      {PrinterCondition::normal, JobKind::calibration, JobPhase::paused, "Paused"},
      {PrinterCondition::unknown, JobKind::print, JobPhase::completed, "Complete"},
      {PrinterCondition::normal, JobKind::print, JobPhase::unknown, "Unavailable"},
  };
  for (const Case& c : cases) {
    JobState job;
    job.condition = c.condition;
    job.kind = c.kind;
    job.phase = c.phase;
    EXPECT_STREQ(job_status_label(job), c.label) << c.label;
  }
}

TEST(JobLabels, ResinStatusLabel) {
  const char* stages[] = {"Standby",  "Homing",   "Lowering",      "Exposing",          "Lifting",
                          "Pausing",  "Paused",   "Stopping",      "Stopped",           "Complete",
                          "Checking file", "Transferring file", "Exposure test", "Device test", "Finishing"};
  // One job is reused for the whole test, so each later step also carries the fields set before
  // it.
  JobState job;
  job.available = true;
  job.phase = JobPhase::printing;
  for (int v = 1; v <= 15; ++v) {
    job.resin_stage = as<ResinStage>(v);
    // Stage 0 is none and has no text of its own here, hence the shift by one: v = 1 reads
    // stages[0], "Standby".
    EXPECT_STREQ(resin_status_label(job), stages[v - 1]) << v;
  }
  // 16 is one past finishing, so the label falls back to the phase set above.
  job.resin_stage = as<ResinStage>(16);
  EXPECT_STREQ(resin_status_label(job), "Printing");
  job.resin_stage = ResinStage::none;
  job.condition = PrinterCondition::busy;
  EXPECT_STREQ(resin_status_label(job), "Printer busy");

  // An error condition hides even a running exposure stage.
  job.resin_stage = ResinStage::exposing;
  job.condition = PrinterCondition::error;
  EXPECT_STREQ(resin_status_label(job), "Printer error");
  // The condition is still error and the stage still exposing, so this shows that availability is
  // judged before both.
  job.available = false;
  EXPECT_STREQ(resin_status_label(job), "Unavailable");
}

// While preparing, a heater counts as heating only when it is more than two degrees below its
// target, and the bed is judged before the nozzle. At 40 of 60 the bed wins although the nozzle is
// also cold; at 59 of 60 the gap is 1 and the nozzle, 190 short, is reported; at 58 of 60 and 208
// of 210 neither counts. The printing row has a cold bed too, yet stays printing.
TEST(JobLabels, EffectiveActivityFollowsStoredThenPhase) {
  struct Case {
    const char* what;
    JobPhase phase;
    float bed_current, bed_target, nozzle_current, nozzle_target;
    bool known;
    JobKind kind;
    PrinterActivity expected;
  } cases[] = {
      {"bed heats first", JobPhase::preparing, 40, 60, 20, 210, true, JobKind::print, PrinterActivity::bed_heating},
      {"bed nearly there", JobPhase::preparing, 59, 60, 20, 210, true, JobKind::print,
       PrinterActivity::nozzle_heating},
      {"exactly two degrees", JobPhase::preparing, 58, 60, 208, 210, true, JobKind::print,
       PrinterActivity::preparing},
      {"unknown readings", JobPhase::preparing, 20, 60, 20, 210, false, JobKind::print, PrinterActivity::preparing},
      {"nan never heats", JobPhase::preparing, nan_f, 60, 20, nan_f, true, JobKind::calibration,
       PrinterActivity::calibrating},
      {"idle", JobPhase::idle, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::standby},
      {"printing", JobPhase::printing, 40, 60, 0, 0, true, JobKind::print, PrinterActivity::printing},
      {"paused", JobPhase::paused, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::paused},
      {"completed", JobPhase::completed, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::completed},
      {"failed", JobPhase::failed, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::failed},
      {"cancelled", JobPhase::cancelled, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::cancelled},
      {"unknown phase", JobPhase::unknown, 0, 0, 0, 0, false, JobKind::print, PrinterActivity::none},
      {"phase out of table", as<JobPhase>(9), 0, 0, 0, 0, false, JobKind::print, PrinterActivity::none},
  };
  for (const Case& c : cases) {
    JobState job;
    job.phase = c.phase;
    job.kind = c.kind;
    job.bed_current_c = c.bed_current;
    job.bed_target_c = c.bed_target;
    job.nozzle_current_c = c.nozzle_current;
    job.nozzle_target_c = c.nozzle_target;
    // One column drives all four flags, so no row mixes known and unknown readings.
    job.bed_current_known = job.bed_target_known = c.known;
    job.nozzle_current_known = job.nozzle_target_known = c.known;
    EXPECT_EQ(effective_printer_activity(job), c.expected) << c.what;
  }
  // A stored activity is returned as it is; the phase alone would have given printing.
  JobState stored;
  stored.phase = JobPhase::printing;
  stored.activity = PrinterActivity::filament_loading;
  EXPECT_EQ(effective_printer_activity(stored), PrinterActivity::filament_loading);
}

// Each undecodable byte becomes its own "?", so a bad three-byte sequence gives three, but a plain
// character inside it survives, as "(" does. A run of emoji collapses to one "-", and joiners and
// selectors vanish without ending the run, which is why the family of three gives a single dash.
// The literal "A\xFF" "B" is split because a hex escape would otherwise take in the B.
TEST(JobNameForDisplay, CleansBrokenTextAndEmoji) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"benchy v2.gcode", "benchy v2.gcode"},
      {"\xE2", "?"},
      {"A\xFF" "B", "A?B"},
      {"ok \xE2\x9C\x93", "ok \xE2\x9C\x93"},                               // check mark is not an emoji
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                       // e-acute
      {" \xF0\x9F\x9A\x80\xF0\x9F\x9A\x80 ", " - "},                        // two rockets
      {"\xF0\x9F\x9A\x80\xEF\xB8\x8F", "-"},                                // rocket + U+FE0F
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "-"},  // family
      {"\xF0\x9F\x9A\x80x\xF0\x9F\x9A\x80", "-x-"},                         // a letter ends the run
      {"\xF0\x9F\x9A\x80\xFF\xF0\x9F\x9A\x80", "-?-"},                      // so does a bad byte
      {"1\xE2\x83\xA3", "1"},                                               // keycap dropped
      {"\xC0\x80", "??"},                                                   // overlong NUL
      {"\xE0\x80\xAF", "???"},                                              // overlong slash
      {"\xED\xA0\x80", "???"},                                              // surrogate
      {"\xF4\x90\x80\x80", "????"},                                         // above U+10FFFF
      {"\xF0\x9F\x9A", "???"},                                              // cut short
      {"\xE2\x28\xA1", "?(?"},                                              // bad continuation
      {"\x80", "?"},
      {"\xF3\xA0\x84\x80z", "z"},                                           // U+E0100 selector
  };
  for (const Case& c : cases) {
    const std::string out = job_name_for_display(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Every replacement is one byte for at least one input byte, so the result cannot outgrow its
    // input.
    EXPECT_LE(out.size(), c.in.size());
  }
}

// A start wakes only from a known resting phase: unknown to printing stays quiet, while unknown to
// completed does wake. Nearly done is a crossing, not a level: 99.9 to 99.96 wakes, but 99.96 to
// 100 does not, as the mark was already passed. NaN on either side of the progress pair never
// wakes.
TEST(DisplayWake, JobStartsEndsAndNearlyDone) {
  struct Case {
    JobPhase prev;
    float prev_progress;
    JobPhase cur;
    float cur_progress;
    bool wakes;
  } cases[] = {
      {JobPhase::idle, 0, JobPhase::printing, 0, true},
      {JobPhase::completed, 100, JobPhase::preparing, 0, true},
      {JobPhase::cancelled, 0, JobPhase::paused, 0, true},
      {JobPhase::unknown, 0, JobPhase::printing, 0, false},
      {JobPhase::printing, 50, JobPhase::paused, 50, false},
      {JobPhase::printing, 99.9f, JobPhase::printing, 99.96f, true},
      {JobPhase::printing, 99.96f, JobPhase::printing, 100, false},
      {JobPhase::printing, 90, JobPhase::completed, 90, true},
      {JobPhase::unknown, 0, JobPhase::completed, 0, true},
      {JobPhase::completed, 100, JobPhase::completed, 100, false},
      {JobPhase::printing, nan_f, JobPhase::printing, 100, false},
      {JobPhase::printing, 10, JobPhase::printing, nan_f, false},
      {JobPhase::idle, 0, JobPhase::idle, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_wake_transition(c.prev, c.prev_progress, c.cur, c.cur_progress), c.wakes)
        << int(c.prev) << " " << c.prev_progress << " -> " << int(c.cur) << " " << c.cur_progress;
  }
}

// Nothing wakes when the activity is unchanged, when the previous one is none, or when the new one
// is standby or none. With end_only set, paused, completed, cancelled and failed still wake, but a
// change to bed_heating does not.
TEST(AnimationWake, NewActivityFromAKnownOne) {
  using A = PrinterActivity;
  struct Case {
    A prev;
    A cur;
    bool end_only;
    bool wakes;
  } cases[] = {
      {A::printing, A::paused, true, true},         {A::printing, A::completed, true, true},
      {A::printing, A::bed_heating, true, false},   {A::printing, A::bed_heating, false, true},
      {A::none, A::paused, false, false},           {A::paused, A::paused, false, false},
      {A::printing, A::standby, false, false},      {A::printing, A::none, false, false},
      {A::standby, A::preparing, false, true},      {A::paused, A::cancelled, true, true},
      {A::printing, A::failed, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animation_wake_transition(c.prev, c.cur, c.end_only), c.wakes)
        << int(c.prev) << " -> " << int(c.cur) << " end_only " << c.end_only;
  }
}
