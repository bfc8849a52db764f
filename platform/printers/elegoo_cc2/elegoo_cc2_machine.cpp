/*
 * Translates a status pair into four job fields. The entry function resets all four, then branches
 * on the status: 2 goes to a table of sub statuses, and the remaining values up to 13 go to a
 * lookup that can also change the job kind. Nothing is remembered between calls, so the same pair
 * gives the same four values.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_machine.h"

#include <initializer_list>

namespace tessaline::platform {
namespace {

using core::JobKind;
using core::JobPhase;
using core::JobState;
using core::PrinterActivity;
using core::PrinterCondition;

bool among(std::uint32_t value, std::initializer_list<std::uint32_t> set) {
  for (const std::uint32_t each : set) {
    if (value == each) return true;
  }
  return false;
}

void set(JobState& job, JobPhase phase, PrinterActivity activity,
         PrinterCondition condition = PrinterCondition::normal) {
  job.phase = phase;
  job.activity = activity;
  job.condition = condition;
}

// Status 2: a print job, told apart by its sub status.
void printing(JobState& job, std::uint32_t sub) {
  // The sets do not overlap, so their order is free. A sub status in none of them, such as the
  // 0xFFFFFFFF of one not reported, ends as preparing and busy.
  if (among(sub, {1045, 1096})) return set(job, JobPhase::preparing, PrinterActivity::nozzle_heating);
  if (among(sub, {1405, 1906})) return set(job, JobPhase::preparing, PrinterActivity::bed_heating);
  if (among(sub, {2075, 2402})) return set(job, JobPhase::printing, PrinterActivity::printing);
  if (sub == 2077) return set(job, JobPhase::completed, PrinterActivity::completed);
  if (sub == 2401) return set(job, JobPhase::preparing, PrinterActivity::preparing);
  if (among(sub, {2501, 2502, 2503, 2505})) return set(job, JobPhase::paused, PrinterActivity::paused);
  if (sub == 2504) return set(job, JobPhase::cancelled, PrinterActivity::cancelled);
  if (among(sub, {2801, 2802})) return set(job, JobPhase::preparing, PrinterActivity::homing);
  if (among(sub, {2901, 2902})) return set(job, JobPhase::preparing, PrinterActivity::bed_leveling);
  set(job, JobPhase::preparing, PrinterActivity::preparing, PrinterCondition::busy);
}

// Statuses 0 and 3 to 13: the printer is busy outside a print job.
PrinterActivity busy_activity(std::uint32_t status, std::uint32_t sub, JobKind& kind) {
  // Filament codes count only under their own status: 1133 means loading under 3 or 4 but gives
  // none under 13, where 1061 does.
  if ((status == 3 || status == 4) && among(sub, {1133, 1134, 1135})) return PrinterActivity::filament_loading;
  if ((status == 3 || status == 4) && sub == 1144) return PrinterActivity::filament_unloading;
  if (status == 5) {
    // Only statuses 5 to 8 write `kind`; `set` does not touch it, so the calibration kind survives
    // the caller's `set`.
    kind = JobKind::calibration;
    return PrinterActivity::bed_leveling;
  }
  if (among(status, {6, 7, 8})) {
    kind = JobKind::calibration;
    return PrinterActivity::calibrating;
  }
  if (status == 10) return PrinterActivity::homing;
  if (status == 13 && sub == 1062) return PrinterActivity::filament_unloading;
  if (status == 13 && sub == 1061) return PrinterActivity::filament_loading;
  return PrinterActivity::none;
}

}  // namespace

void elegoo_cc2_machine(JobState& job, std::uint32_t status, std::uint32_t sub_status) {
  // Two branches below set the condition alone and rely on this reset: status 20 ends as phase
  // unknown, activity none, condition busy.
  job.phase = JobPhase::unknown;
  job.condition = PrinterCondition::normal;
  job.kind = JobKind::print;
  job.activity = PrinterActivity::none;
  // Tested ahead of the ranges, since 0xFFFFFFFF would otherwise reach the last branch and read as
  // busy.
  if (status == elegoo_cc2_no_status) {
    job.condition = PrinterCondition::unknown;
  } else if (status == 1) {
    set(job, JobPhase::idle, PrinterActivity::standby);
  } else if (status == 14) {
    set(job, JobPhase::paused, PrinterActivity::paused, PrinterCondition::error);
  } else if (status == 15) {
    set(job, JobPhase::paused, PrinterActivity::paused, PrinterCondition::attention);
  } else if (status == 2) {
    printing(job, sub_status);
  } else if (status <= 13) {
    set(job, JobPhase::idle, busy_activity(status, sub_status, job.kind), PrinterCondition::busy);
  } else {
    job.condition = PrinterCondition::busy;
  }
}

}  // namespace tessaline::platform
