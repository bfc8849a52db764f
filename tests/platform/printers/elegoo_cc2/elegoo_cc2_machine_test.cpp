// The CC2 machine status table: what each status and sub status means.
#include "platform/printers/elegoo_cc2/elegoo_cc2_machine.h"

#include <gtest/gtest.h>

namespace {

using tessaline::core::JobKind;
using tessaline::core::JobPhase;
using tessaline::core::PrinterActivity;
using tessaline::core::PrinterCondition;
using tessaline::platform::elegoo_cc2_no_status;

// Each row gives a status, a sub status and the four job fields they must produce. Phase follows
// the print job and activity what the machine is doing, so loading filament with no print reads as
// idle but busy.
TEST(ElegooCc2Machine, StatusTable) {
  struct Case {
    std::uint32_t status;
    std::uint32_t sub;
    JobPhase phase;
    PrinterActivity activity;
    PrinterCondition condition;
    JobKind kind;
  };
  using A = PrinterActivity;
  using C = PrinterCondition;
  using P = JobPhase;
  const JobKind print = JobKind::print;
  const JobKind calibration = JobKind::calibration;
  // The sub status counts only under some statuses: 2077 means completed under status 2 but
  // changes nothing under status 1. An unlisted sub status falls back to what the status alone
  // says: 2/9999 is preparing and busy, just as with no sub status, and 3/1 is idle with no
  // activity. Statuses 5, 6 and 8 are the ones that turn the kind to calibration. An unlisted
  // status such as 16 gives an unknown phase yet still busy; only the absence of any status gives
  // an unknown condition.
  const Case cases[] = {
      {1, 0, P::idle, A::standby, C::normal, print},
      {1, 2077, P::idle, A::standby, C::normal, print},
      {14, 0, P::paused, A::paused, C::error, print},
      {15, 0, P::paused, A::paused, C::attention, print},
      {2, 1045, P::preparing, A::nozzle_heating, C::normal, print},
      {2, 1096, P::preparing, A::nozzle_heating, C::normal, print},
      {2, 1405, P::preparing, A::bed_heating, C::normal, print},
      {2, 1906, P::preparing, A::bed_heating, C::normal, print},
      {2, 2075, P::printing, A::printing, C::normal, print},
      {2, 2402, P::printing, A::printing, C::normal, print},
      {2, 2077, P::completed, A::completed, C::normal, print},
      {2, 2401, P::preparing, A::preparing, C::normal, print},
      {2, 2501, P::paused, A::paused, C::normal, print},
      {2, 2505, P::paused, A::paused, C::normal, print},
      {2, 2504, P::cancelled, A::cancelled, C::normal, print},
      {2, 2801, P::preparing, A::homing, C::normal, print},
      {2, 2902, P::preparing, A::bed_leveling, C::normal, print},
      {2, 9999, P::preparing, A::preparing, C::busy, print},
      {2, elegoo_cc2_no_status, P::preparing, A::preparing, C::busy, print},
      {0, 0, P::idle, A::none, C::busy, print},
      {3, 1133, P::idle, A::filament_loading, C::busy, print},
      {4, 1135, P::idle, A::filament_loading, C::busy, print},
      {4, 1144, P::idle, A::filament_unloading, C::busy, print},
      {3, 1, P::idle, A::none, C::busy, print},
      {5, 0, P::idle, A::bed_leveling, C::busy, calibration},
      {6, 0, P::idle, A::calibrating, C::busy, calibration},
      {8, 0, P::idle, A::calibrating, C::busy, calibration},
      {9, 0, P::idle, A::none, C::busy, print},
      {10, 0, P::idle, A::homing, C::busy, print},
      {13, 1062, P::idle, A::filament_unloading, C::busy, print},
      {13, 1061, P::idle, A::filament_loading, C::busy, print},
      {13, 1, P::idle, A::none, C::busy, print},
      {16, 0, P::unknown, A::none, C::busy, print},
      {65535, 0, P::unknown, A::none, C::busy, print},
      {elegoo_cc2_no_status, 0, P::unknown, A::none, C::unknown, print},
  };
  for (const Case& c : cases) {
    // A new job for each row, so that no field can pass on a value left by the row before.
    tessaline::core::JobState job;
    job.kind = JobKind::calibration;  // every call decides the kind anew
    // Stands for the fields that the call must leave alone; the last check of the loop reads it
    // back.
    job.name = "kept";
    // The sub status goes in even where the status ignores it, so the rows also prove that it is
    // ignored.
    tessaline::platform::elegoo_cc2_machine(job, c.status, c.sub);
    EXPECT_EQ(job.phase, c.phase) << c.status << "/" << c.sub;
    EXPECT_EQ(job.activity, c.activity) << c.status << "/" << c.sub;
    EXPECT_EQ(job.condition, c.condition) << c.status << "/" << c.sub;
    EXPECT_EQ(job.kind, c.kind) << c.status << "/" << c.sub;
    EXPECT_EQ(job.name, "kept");
  }
}

}  // namespace
