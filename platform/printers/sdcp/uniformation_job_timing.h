#pragma once
// The remaining-time estimator's state for one resin job of a Uniformation
// printer: the layer cycle being followed, the last five complete cycles and
// what was published last. All zero when new and after every reset.
#include <array>
#include <cstdint>

#include "core/model/printer_enums.h"

namespace tessaline::platform {

// One complete layer cycle; each value a difference of the printer's job
// clock (CurrentTicks, ms).
struct LayerCycleSample {
  std::uint32_t lowering_ms = 0;
  std::uint32_t exposing_ms = 0;
  std::uint32_t lifting_ms = 0;
  std::uint32_t logged_exposure_ms = 0;  // 0: none logged
};

inline constexpr std::size_t layer_cycle_samples = 5;

struct UniformationJobTiming {
  std::uint16_t cycle_layer = 0;
  std::uint32_t cycle_lowering_ticks = 0;
  std::uint32_t cycle_exposing_ticks = 0;
  std::uint32_t cycle_lifting_ticks = 0;
  std::uint32_t cycle_stage = 0;  // 1 lowering, 2 exposing, 3 lifting seen
  std::uint32_t cycle_exposure_ms = 0;
  bool cycle_active = false;
  std::array<LayerCycleSample, layer_cycle_samples> samples{};
  std::uint64_t sample_count = 0;
  std::uint64_t sample_head = 0;
  std::uint32_t last_ticks = 0;
  std::uint64_t ticks_at_ms = 0;  // engine time when ticks, phase or layer last changed
  std::uint64_t blend_start_ms = 0;
  bool blend_started = false;
  double blend_duration_ms = 0.0;
  std::uint16_t last_layer = 0;
  std::uint16_t last_total_layers = 0;
  core::JobPhase last_phase = core::JobPhase::unknown;
  std::uint32_t last_remaining_s = 0;
  bool last_remaining_known = false;
  double last_estimate_ms = 0.0;
  bool last_estimate_known = false;
  double last_clock_ms = 0.0;
  std::uint32_t last_total_ticks = 0;
  bool last_total_known = false;
  bool model_used = false;
  bool fast_rise = false;  // the model lies far above the running estimate
  bool initialized = false;
};

}  // namespace tessaline::platform
