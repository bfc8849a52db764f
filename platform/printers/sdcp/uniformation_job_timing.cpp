// The remaining time of a resin job and the exposure countdown of the current
// layer, as the Uniformation parser keeps them. The printer's own remainder
// (TotalTicks - CurrentTicks) runs short near the end of a job; once five
// steady layer cycles are known, a model of them is blended in there, and the
// published value is kept from jumping faster than the job clock runs.
#include <algorithm>
#include <cmath>

#include "platform/printers/sdcp/uniformation_sdcp_parser.h"

namespace tessaline::platform {
namespace {

using core::JobPhase;
using core::ResinStage;

// The longest gap between two statuses, inclusive, across which the timing state is carried on.
constexpr std::uint64_t continuity_ms = 9999;
constexpr std::uint32_t max_cycle_part_ms = 86400000;
// The largest 32-bit number of seconds, in milliseconds, so that an accepted estimate fits
// remaining_seconds.
constexpr double max_estimate_ms = 4294967295000.0;
constexpr double fast_rise_floor_ms = 30000.0;
// Allowed rise over the expected value per millisecond of job clock. At 0.95 the published time
// still falls by at least 50 ms for each second of clock; at 4.0 it may grow by up to 3 s.
constexpr double rise_rate = 0.95;
constexpr double fast_rise_rate = 4.0;
// A log entry may be up to 120 s older than the printer's time, or up to 2 s ahead of it.
constexpr std::uint64_t log_lead_ms = 120000;
constexpr std::uint64_t log_lag_ms = 2000;

// Limited to [0, 1]; a value that is not a number counts as 0.
double unit(double x) {
  if (!(x > 0.0)) return 0.0;
  return x < 1.0 ? x : 1.0;
}

double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }

// Takes the array by value because sorting reorders it; with five samples the result is element 2.
double median(std::array<double, layer_cycle_samples> values) {
  std::sort(values.begin(), values.end());
  return values[layer_cycle_samples / 2];
}

bool cycle_stage(ResinStage stage) {
  return stage == ResinStage::lowering || stage == ResinStage::exposing || stage == ResinStage::lifting;
}

// Starts following a layer at the tick where lowering is first seen. Clearing the logged exposure
// keeps the previous layer's value out of this layer's sample.
void open_cycle(UniformationJobTiming& timing, std::uint16_t layer, std::uint32_t ticks) {
  timing.cycle_layer = layer;
  timing.cycle_lowering_ticks = ticks;
  timing.cycle_exposing_ticks = 0;
  timing.cycle_lifting_ticks = 0;
  timing.cycle_stage = 1;
  timing.cycle_exposure_ms = 0;
  timing.cycle_active = true;
}

// Follows the current layer through lowering, exposing and lifting; a layer
// that completes its cycle adds one sample to the ring.
void track_cycle(UniformationJobTiming& timing, std::uint16_t layer, ResinStage stage, std::uint32_t ticks) {
  // The caller comes here only when the layer has not gone backwards, so what remains is a new
  // layer or the same one again.
  if (layer > timing.last_layer) {
    // A layer first seen after its lowering has no known start, so it is not followed.
    if (stage != ResinStage::lowering) {
      timing.cycle_active = false;
      return;
    }
    // A sample needs the directly preceding layer to have been followed up to lifting; a layer
    // missed between two statuses gives none. The new layer's first tick closes the old lifting:
    // ticks 1000, 4000 and 6500, then 9000, give 3000 ms lowering, 2500 ms exposing and 2500 ms
    // lifting.
    if (timing.cycle_active && timing.cycle_layer + 1 == layer && timing.cycle_stage == 3 &&
        ticks > timing.cycle_lifting_ticks) {
      const LayerCycleSample sample{timing.cycle_exposing_ticks - timing.cycle_lowering_ticks,
                                    timing.cycle_lifting_ticks - timing.cycle_exposing_ticks,
                                    ticks - timing.cycle_lifting_ticks, timing.cycle_exposure_ms};
      if (sample.lowering_ms <= max_cycle_part_ms && sample.exposing_ms <= max_cycle_part_ms &&
          sample.lifting_ms <= max_cycle_part_ms && sample.logged_exposure_ms <= max_cycle_part_ms) {
        timing.samples[timing.sample_head] = sample;
        // The head is the next slot to write, so a full ring overwrites its oldest sample.
        timing.sample_head = (timing.sample_head + 1) % layer_cycle_samples;
        timing.sample_count = std::min<std::uint64_t>(timing.sample_count + 1, layer_cycle_samples);
      }
    }
    open_cycle(timing, layer, ticks);
    return;
  }
  if (!timing.cycle_active || timing.cycle_layer != layer) return;
  // A stage may repeat or move on by one step. Going back, skipping a stage or moving on without a
  // later tick drops the cycle, because one of its parts could not be measured. Only the first
  // tick seen in a stage is stored.
  switch (stage) {
    case ResinStage::lowering:
      if (timing.cycle_stage != 1) timing.cycle_active = false;
      break;
    case ResinStage::exposing:
      if (timing.cycle_stage == 1 && ticks > timing.cycle_lowering_ticks) {
        timing.cycle_exposing_ticks = ticks;
        timing.cycle_stage = 2;
      } else if (timing.cycle_stage != 2) {
        timing.cycle_active = false;
      }
      break;
    case ResinStage::lifting:
      if (timing.cycle_stage == 2 && ticks > timing.cycle_exposing_ticks) {
        timing.cycle_lifting_ticks = ticks;
        timing.cycle_stage = 3;
      } else if (timing.cycle_stage != 3) {
        timing.cycle_active = false;
      }
      break;
    default:
      break;
  }
}

}  // namespace

void UniformationSdcpParser::reset_timing() { timing_ = UniformationJobTiming{}; }

bool UniformationSdcpParser::active_layer_cycle() const {
  const core::JobState& job = snapshot_.job;
  return !fdm_ && job.phase == JobPhase::printing && job.condition != core::PrinterCondition::error &&
         job.total_layers != 0 && !task_id_.empty() && cycle_stage(job.resin_stage);
}

void UniformationSdcpParser::update_exposure() {
  core::JobState& job = snapshot_.job;
  // Cleared first, so the countdown disappears as soon as one of the conditions no longer holds.
  job.exposure.reset();
  if (!layer_execution_ || !exposure_started_at_ms_ || !active_layer_cycle() ||
      job.resin_stage != ResinStage::exposing) {
    return;
  }
  job.exposure = core::ExposureSample{*exposure_started_at_ms_, layer_execution_->exposure_ms, false};
}

// Lowering or exposing in a running job whose history gave its start time
// and whose status gave the printer's time, and nothing logged yet.
bool UniformationSdcpParser::layer_execution_wanted() const {
  const core::JobState& job = snapshot_.job;
  return active_layer_cycle() && job.resin_stage != ResinStage::lifting && begin_time_ms_ && printer_time_ms_ &&
         !layer_execution_;
}

bool UniformationSdcpParser::needs_layer_execution(std::uint64_t now_ms) const {
  return !fdm_ && live(now_ms) && layer_execution_wanted();
}

void UniformationSdcpParser::ingest_layer_execution(const UniformationLayerExecution& execution,
                                                    std::uint64_t now_ms) {
  // Also ensures that the begin time and the printer time read below hold values, and that an
  // execution already taken is not replaced.
  if (!needs_layer_execution(now_ms)) return;
  const std::uint64_t log_time = execution.log_time_ms;
  // The offsets are added rather than subtracted, so small unsigned times cannot wrap. With a
  // printer time of 1,000,000 ms, log times from 880,000 to 1,002,000 are accepted, provided they
  // are not before the job's start.
  if (execution.layer != snapshot_.job.current_layer || execution.exposure_ms < 1 ||
      execution.exposure_ms > max_cycle_part_ms || log_time < *begin_time_ms_ ||
      log_time + log_lead_ms < *printer_time_ms_ || *printer_time_ms_ + log_lag_ms < log_time) {
    return;
  }
  layer_execution_ = execution;
  // Stores the exposure with the cycle being followed, so that it ends up in that layer's sample.
  if (timing_.cycle_active && timing_.cycle_layer == execution.layer) {
    timing_.cycle_exposure_ms = execution.exposure_ms;
  }
  update_exposure();
}

// Works out the printer's remainder, builds a model from the layer samples, blends the two, limits
// the change and stores the outcome for the next call. It reads status_at_ms_ as the time of the
// previous status, so that must be updated only after this call. It sets remaining_known but never
// clears it.
void UniformationSdcpParser::update_job_timing(std::optional<std::uint32_t> current_ticks,
                                               std::optional<std::uint32_t> total_ticks, std::uint64_t now_ms) {
  core::JobState& job = snapshot_.job;
  UniformationJobTiming& t = timing_;
  const std::uint16_t layer = job.current_layer;
  const std::uint16_t layers = job.total_layers;
  const JobPhase phase = job.phase;
  const ResinStage stage = job.resin_stage;
  const bool printing = phase == JobPhase::printing;

  // Outside a running job with a clock and layers left, the printer's own
  // remainder is all there is.
  if (!current_ticks || !(printing || phase == JobPhase::paused) || task_id_.empty() || layers == 0 ||
      layer >= layers) {
    reset_timing();
    if (current_ticks && total_ticks && *total_ticks > *current_ticks && stage != ResinStage::finishing &&
        (printing || phase == JobPhase::paused || phase == JobPhase::preparing)) {
      // Rounds up to whole seconds: 1500 ms left gives 2.
      job.remaining_seconds = (*total_ticks - *current_ticks + 999) / 1000;
      job.remaining_known = true;
    }
    return;
  }
  const std::uint32_t ticks = *current_ticks;

  // A long gap, a job clock or layer that runs backwards, or a new layer total means the old state
  // no longer describes this run.
  const bool continues = t.initialized && now_ms >= status_at_ms_ && now_ms - status_at_ms_ <= continuity_ms &&
                         t.last_ticks <= ticks && layer >= t.last_layer && layers == t.last_total_layers;
  if (t.initialized && !continues) reset_timing();
  // True from the first layer after the bottom and transition layers: with 5 and 3 of them, from
  // layer 8 on. If either count is unknown, no samples are gathered.
  const bool steady = job.resin.bottom_layers && job.resin.transition_layers &&
                      static_cast<std::uint32_t>(*job.resin.bottom_layers) + *job.resin.transition_layers <= layer;

  // Keeps the old time while the printer repeats the same ticks, so since_ticks can carry the job
  // clock on between its updates.
  if (!(continues && ticks == t.last_ticks && phase == t.last_phase && layer == t.last_layer)) t.ticks_at_ms = now_ms;
  if (!steady) {
    t.sample_count = 0;
    t.sample_head = 0;
    t.blend_started = false;
  }
  // Paused time does not count towards the blend ramp.
  if (t.last_phase == JobPhase::paused && t.blend_started && now_ms >= status_at_ms_) {
    // Moves the ramp's start by the time since the last status, which leaves the ramp's age
    // unchanged.
    t.blend_start_ms += now_ms - status_at_ms_;
  }
  // Needs two statuses in a row in the printing phase; a pause drops the cycle, so its sample
  // never mixes in paused time.
  if (printing && t.last_phase == JobPhase::printing && steady && continues) {
    track_cycle(t, layer, stage, ticks);
  } else {
    t.cycle_active = false;
  }

  const double since_ticks = static_cast<double>(now_ms - t.ticks_at_ms);
  double remainder = 0.0;
  if (total_ticks) {
    // While printing, time since the last tick change is taken off as well. Working in double lets
    // a total below the current ticks go negative and be raised to 0.
    remainder = std::max(0.0, static_cast<double>(*total_ticks) - ticks - (printing ? since_ticks : 0.0));
  }
  const std::uint32_t total_value = total_ticks.value_or(0);
  // With a new total, the last estimate is no basis for limiting the next one. model_used may
  // become true again further down, which is why same_total is kept separately.
  if (total_ticks.has_value() != t.last_total_known || total_value != t.last_total_ticks) {
    t.model_used = false;
    t.fast_rise = false;
  }

  double estimate = 0.0;
  double model = 0.0;
  double clock = printing ? ticks + since_ticks : static_cast<double>(ticks);
  const bool same_total = total_ticks.has_value() == t.last_total_known && total_value == t.last_total_ticks;
  if (phase == JobPhase::paused && t.last_remaining_known) {
    // Held while paused.
    estimate = static_cast<double>(t.last_remaining_s) * 1000.0;
    clock = ticks;
  } else {
    // The model waits for a full ring; until then one of the simpler estimates below is used.
    if (steady && t.sample_count == layer_cycle_samples) {
      std::array<double, layer_cycle_samples> lowering{};
      std::array<double, layer_cycle_samples> lifting{};
      for (std::size_t i = 0; i < layer_cycle_samples; ++i) {
        lowering[i] = t.samples[i].lowering_ms;
        lifting[i] = t.samples[i].lifting_ms;
      }
      const double low = median(lowering);
      const double lift = median(lifting);
      std::array<double, layer_cycle_samples> deviation{};
      for (std::size_t i = 0; i < layer_cycle_samples; ++i) {
        deviation[i] = std::fabs(lowering[i] + lifting[i] - low - lift);
      }
      // Median distance of the samples' movement time from the typical one. Distances of 0, 50,
      // 100, 200 and 900 ms give 100, so a single odd layer hardly counts.
      const double mad = median(deviation);
      // The slot before the head, wrapping round: head 0 gives slot 4.
      const LayerCycleSample& newest = t.samples[(t.sample_head + layer_cycle_samples - 1) % layer_cycle_samples];
      double exposing = newest.exposing_ms;
      if (layer_execution_ && newest.logged_exposure_ms != 0) {
        // Swaps the sample's logged exposure for the current layer's and keeps the overhead: 2600
        // ms measured with 2500 logged, and 3000 now, gives 3100.
        exposing = std::max(0.0, exposing - newest.logged_exposure_ms) + layer_execution_->exposure_ms;
      }
      const double cycle = low + exposing + lift;
      // Without a followed cycle the position inside the layer is unknown, so a full cycle is
      // assumed.
      double left_in_layer = cycle;
      if (t.cycle_active && t.cycle_layer == layer) {
        const std::array<double, 3> stage_ms{low, exposing, lift};
        const std::array<std::uint32_t, 3> began{t.cycle_lowering_ticks, t.cycle_exposing_ticks,
                                                 t.cycle_lifting_ticks};
        // An active cycle has a stage from 1 to 3, so the index stays within 0 to 2.
        const std::size_t k = t.cycle_stage - 1;
        const double spent = static_cast<double>(ticks) - began[k] + since_ticks;
        // The rest of the current stage plus the later stages. With 3000, 2500 and 2500 ms, and
        // 1000 ms into exposing, 1500 + 2500 = 4000 ms are left. A stage that overruns counts as
        // 0.
        left_in_layer = std::max(0.0, stage_ms[k] - spent);
        for (std::size_t later = k + 1; later < stage_ms.size(); ++later) left_in_layer += stage_ms[later];
      }
      const double layers_after = static_cast<double>(layers) - layer - 1;
      model = left_in_layer + cycle * layers_after;

      if (!t.blend_started) {
        t.blend_start_ms = now_ms;
        t.blend_started = true;
        // The ramp lasts twice the gap, but at most half the remainder: a model of 700 s against
        // 600 s gives 200 s.
        t.blend_duration_ms = std::min(2.0 * std::max(0.0, model - remainder), 0.5 * remainder);
      }
      // With no total, or one already used up, there is nothing to blend with and the model stands
      // alone.
      if (!(remainder > 0.0)) {
        estimate = model;
      } else {
        const double over = std::max(0.0, model - remainder);
        const double layers_left = static_cast<double>(layers) - layer;
        // The tolerated difference grows with the spread and the layers left: a spread of 100 ms
        // over 50 layers allows 15 s. It is never below 1 s.
        const double margin = std::max(3.0 * mad * layers_left, 1000.0);
        const double excess = over - margin;
        // Climbs from 0 at 90 % to 1 at 95 % of the layers.
        const double p = unit((20.0 * (layer + unit(1.0 - left_in_layer / cycle)) - 18.0 * layers) / layers);
        // Full once the excess reaches one layer cycle or the margin, whichever is larger. The
        // margin's lower bound keeps the divisor above 0.
        const double q = unit(std::max(excess, 0.0) / std::max(cycle, margin));
        const double weight_a = smoothstep(p) * q;
        // Acts at any layer: 0 while the remainder is at least three times the excess, 1 once it
        // is no larger than the excess. An excess of 60 s starts to count below 180 s left.
        const double weight_b = excess > 0.0 ? smoothstep(unit((3.0 * excess - remainder) / (2.0 * excess))) : 0.0;
        const double ramp =
            t.blend_duration_ms > 0.0
                ? smoothstep(std::min(1.0, static_cast<double>(now_ms - t.blend_start_ms) / t.blend_duration_ms))
                : 1.0;
        // The larger weight decides. As the gap is never negative, the model can only lengthen the
        // printer's remainder here.
        estimate = remainder + over * std::max(weight_a, weight_b) * ramp;
        t.model_used = true;
      }
    } else if (remainder > 0.0) {
      estimate = remainder;
    } else if (ticks == 0 || layer == 0) {
      estimate = 0.0;
    } else {
      // Average time per layer so far, times the layers left: 600,000 ms at layer 100 of 300 gives
      // 1,200,000 ms.
      estimate = static_cast<double>(ticks) / layer * (static_cast<double>(layers) - layer);
    }

    if (printing && t.last_phase == JobPhase::printing && t.last_estimate_known && same_total && t.model_used &&
        estimate > 0.0) {
      // Never falls faster than the job clock runs, and rises only slowly
      // unless the model says the printer's remainder is far off.
      clock = std::max(ticks + since_ticks, t.last_clock_ms);
      const double dt = clock - t.last_clock_ms;
      const double expected = std::max(0.0, t.last_estimate_ms - dt);
      // Stays set over several statuses. It starts when the model exceeds twice the expected
      // value, counted as at least 30 s, and ends once the model is within 1 s above it, so the
      // rate does not flicker at one threshold.
      if (model > 2.0 * std::max(expected, fast_rise_floor_ms)) t.fast_rise = true;
      double rate = rise_rate;
      if (model <= expected + 1000.0) {
        t.fast_rise = false;
      } else if (t.fast_rise) {
        rate = fast_rise_rate;
      }
      // From 600 s with 2 s of clock passed, 598 s is expected; the result may lie between 596 and
      // 599.9 s, or up to 606 s during a fast rise. dt is never negative, which std::clamp needs
      // for its bounds to be in order.
      estimate = expected + std::clamp(estimate - expected, -dt, rate * dt);
    }
  }

  // An estimate of 0, one that is not finite or one too large publishes nothing and leaves the
  // job's fields as they were.
  if (std::isfinite(estimate) && estimate > 0.0 && estimate <= max_estimate_ms) {
    job.remaining_seconds = static_cast<std::uint32_t>(std::ceil(estimate / 1000.0));
    job.remaining_known = true;
  }
  // Stored only now, because everything above compares against the previous status.
  t.last_ticks = ticks;
  t.last_layer = layer;
  t.last_total_layers = layers;
  t.last_phase = phase;
  t.last_remaining_known = job.remaining_known;
  t.last_remaining_s = job.remaining_known ? job.remaining_seconds : 0;
  t.last_estimate_known = job.remaining_known;
  // The unrounded estimate is kept, so rounding up to seconds does not build up from status to
  // status.
  t.last_estimate_ms = job.remaining_known ? estimate : 0.0;
  t.last_clock_ms = clock;
  t.last_total_ticks = total_value;
  t.last_total_known = total_ticks.has_value();
  t.initialized = true;
}

}  // namespace tessaline::platform
