/*
 * Repairs a job record in place, so that its telemetry and its activity details agree with its
 * flags and phase. JobState::normalize first settles the numbers and their known flags, then the
 * toolheads and material slots, and last branches on available: one path drops stale activity, the
 * other blanks the job's state. clear_job stands apart for parsers but shares reset_progress with
 * the idle path, so both forget the same progress fields.
 */
#include <algorithm>
#include <cmath>

#include "core/model/job_state.h"

namespace tessaline::core {
namespace {

// A non-finite value becomes 0; the caller decides what happens to its flag.
bool make_finite(float& value) {
  if (std::isfinite(value)) return true;
  value = 0.0f;
  return false;
}

// The flag falls only when the value had to be replaced: a NaN reading ends as 0 and unknown,
// while a genuine 0 stays known.
void finite_with_flag(float& value, bool& known) {
  if (!make_finite(value)) known = false;
}

// The finite check must come first, because std::clamp lets NaN through. It also sends infinity to
// 0 rather than to the upper bound: a fan at +inf gives 0, one at 130 gives 100.
void finite_clamped(float& value, float low, float high) {
  make_finite(value);
  value = std::clamp(value, low, high);
}

// The lower bound is -1, not 0, so the "not reported" mark survives; 140 becomes 100.
void clamp_remaining(MaterialSlot& slot) {
  slot.remaining_percent = std::clamp(slot.remaining_percent, -1, 100);
}

void reset_activity_details(JobState& job) {
  job.activity_step = 0;
  job.activity_text_preferred = false;
  job.activity_toolhead = -1;
  job.activity_current = 0;
  job.activity_total = 0;
  job.activity_value = -1;
}

void reset_progress(JobState& job) {
  job.progress_percent = 0.0f;
  job.elapsed_seconds = 0;
  job.remaining_seconds = 0;
  job.current_layer = 0;
  job.total_layers = 0;
  job.progress_known = false;
  job.elapsed_known = false;
  job.remaining_known = false;
}

// Both ends count, and the test relies on the numeric order of the enumerators: inserting or
// reordering values changes which activities pass.
bool activity_between(PrinterActivity a, PrinterActivity low, PrinterActivity high) {
  return a >= low && a <= high;
}

void normalize_available(JobState& job) {
  if (job.phase == JobPhase::idle) {
    // An idle printer that is busy heating, homing, levelling or handling
    // filament keeps that activity; any other idle activity is stale.
    const bool busy_activity =
        job.condition == PrinterCondition::busy &&
        activity_between(job.activity, PrinterActivity::nozzle_heating, PrinterActivity::filament_purging);
    if (busy_activity) {
      // Levelling and calibrating may belong to a calibration run, so they keep the stored kind;
      // heating, homing, cleaning and filament work count as print.
      if (job.activity != PrinterActivity::bed_leveling && job.activity != PrinterActivity::calibrating) {
        job.kind = JobKind::print;
      }
    } else {
      job.kind = JobKind::print;
      job.activity = PrinterActivity::none;
    }
    // Applies even when a busy activity was kept: idle has no job progress to show.
    reset_progress(job);
  }
  const bool ended_or_held = job.phase == JobPhase::paused || job.phase == JobPhase::completed ||
                             job.phase == JobPhase::failed || job.phase == JobPhase::cancelled;
  // Tested after the idle branch, so an activity just set to none loses its step, counter and
  // toolhead too. A paused or ended job keeps its activity but not these details.
  if (ended_or_held || job.activity == PrinterActivity::none) reset_activity_details(job);
}

void normalize_unavailable(JobState& job) {
  job.phase = JobPhase::unknown;
  job.resin_stage = ResinStage::none;
  job.resin = ResinPrintSettings{};
  job.chamber_target_c.reset();
  job.bottle_ml.reset();
  job.feeder_enabled.reset();
  job.vat_remaining_ml.reset();
  job.resin_used_ml.reset();
  job.vat_low.reset();
  job.activity = PrinterActivity::none;
  reset_activity_details(job);
  job.message = "Printer unavailable";
}

}  // namespace

void JobState::normalize() {
  // The flag is judged on the value as stored, before it is repaired below.
  progress_known = progress_known && std::isfinite(progress_percent) && progress_percent >= 0.0f &&
                   progress_percent <= 100.0f;

  finite_with_flag(chamber_current_c, chamber_current_known);
  finite_with_flag(nozzle_current_c, nozzle_current_known);
  finite_with_flag(nozzle_target_c, nozzle_target_known);
  finite_with_flag(bed_current_c, bed_current_known);
  finite_with_flag(bed_target_c, bed_target_known);

  finite_with_flag(x_mm, x_known);
  finite_with_flag(y_mm, y_known);
  finite_with_flag(z_mm, z_known);

  // Comes after the flag was judged: a stored 150 reads 100 here but stays marked unknown.
  finite_clamped(progress_percent, 0.0f, 100.0f);
  // Speed and flow overrides may legitimately exceed 100.
  make_finite(velocity_mm_s);
  make_finite(speed_percent);
  make_finite(flow_percent);
  finite_clamped(fan_percent, 0.0f, 100.0f);
  finite_clamped(bed_power, 0.0f, 1.0f);

  // The count is capped before the active index is checked against it: with a count of 20 cut to
  // 12, index 11 stays and index 12 becomes -1.
  toolhead_count = std::min<std::uint8_t>(toolhead_count, static_cast<std::uint8_t>(max_toolheads));
  if (active_toolhead < 0 || active_toolhead >= toolhead_count) active_toolhead = -1;

  // Covers the whole array, including entries beyond toolhead_count.
  for (ToolheadState& t : toolheads) {
    finite_with_flag(t.current_c, t.current_known);
    finite_with_flag(t.target_c, t.target_known);
    finite_clamped(t.power, 0.0f, 1.0f);
    make_finite(t.diameter_mm);
  }

  for (MaterialSlot& slot : materials.slots) clamp_remaining(slot);
  for (MaterialSlot& slot : materials.external_spools) clamp_remaining(slot);
  clamp_remaining(materials.compatibility_slot);

  if (available) {
    normalize_available(*this);
  } else {
    normalize_unavailable(*this);
  }
}

void clear_job(JobState& job) {
  job.name.clear();
  job.file_path.clear();
  job.job_source.clear();
  // Releases only this record's share; other holders of the picture keep its bytes.
  job.preview.reset();
  reset_progress(job);
}

}  // namespace tessaline::core
