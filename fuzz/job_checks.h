#pragma once
// What every job state a printer parser hands out must satisfy, whatever the
// printer sent: counts within the record's arrays, no value that is not a
// finite number, and once normalised, every range the readers rely on.
#include <cmath>
#include <cstddef>

#include "core/model/job_state.h"
#include "fuzz/fuzz_check.h"

namespace fuzz {

inline bool finite_values(const tessaline::core::JobState& job) {
  for (const float value : {job.nozzle_current_c, job.nozzle_target_c, job.bed_current_c, job.bed_target_c,
                            job.chamber_current_c, job.velocity_mm_s, job.speed_percent, job.flow_percent,
                            job.fan_percent, job.x_mm, job.y_mm, job.z_mm, job.bed_power, job.progress_percent}) {
    if (!std::isfinite(value)) return false;
  }
  for (const auto& tool : job.toolheads) {
    for (const float value : {tool.current_c, tool.target_c, tool.power, tool.diameter_mm}) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

// A job state straight from a parser.
inline void check_parsed_job(const tessaline::core::JobState& job) {
  FUZZ_CHECK(job.toolhead_count <= tessaline::core::max_toolheads);
  FUZZ_CHECK(job.active_toolhead == -1 ||
             (job.active_toolhead >= 0 && job.active_toolhead < static_cast<int>(job.toolhead_count)));
  FUZZ_CHECK(!job.progress_known || (job.progress_percent >= 0.0f && job.progress_percent <= 100.0f));
}

// A job state after JobState::normalize.
inline void check_normalised_job(const tessaline::core::JobState& job) {
  check_parsed_job(job);
  FUZZ_CHECK(finite_values(job));
  FUZZ_CHECK(job.progress_percent >= 0.0f && job.progress_percent <= 100.0f);
  FUZZ_CHECK(job.fan_percent >= 0.0f && job.fan_percent <= 100.0f);
  FUZZ_CHECK(job.bed_power >= 0.0f && job.bed_power <= 1.0f);
  for (const auto& tool : job.toolheads) FUZZ_CHECK(tool.power >= 0.0f && tool.power <= 1.0f);
}

// Normalising is what every reader gets: it must hold for any parsed state,
// and a second pass must find nothing more to repair.
inline void check_normalises(tessaline::core::JobState job) {
  job.normalize();
  check_normalised_job(job);
  const float progress = job.progress_percent;
  const auto phase = job.phase;
  job.normalize();
  FUZZ_CHECK(job.progress_percent == progress && job.phase == phase);
}

}  // namespace fuzz
