#pragma once
// The normalised job and telemetry record of one printer. Parsers fill it,
// JobState::normalize makes it safe for every reader. Temperatures in °C,
// lengths in mm, speeds in mm/s, volumes in ml, times in seconds unless the
// name ends in _ms; measured values are paired with a known flag or optional.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/camera_frame.h"
#include "core/model/material_system.h"
#include "core/model/printer_enums.h"
#include "core/model/resin_print_settings.h"
#include "core/model/toolhead_state.h"

namespace tessaline::core {

// Remaining exposure of the layer being exposed, as last measured.
struct ExposureSample {
  std::uint64_t sampled_at_ms = 0;
  std::uint32_t remaining_ms = 0;
  // True: from a running timer the printer reports with every poll. False:
  // current only while at most 2500 ms old.
  bool live = false;
};

// Live layer pictures of a TinyMaker printer.
struct LiveCapture {
  std::uint16_t live_total = 0;     // at most 4096
  std::uint16_t live_captured = 0;  // at most live_total
  std::uint32_t sd_revision = 0;    // 0: not reported
  std::uint32_t uptime_s = 0;
};

// Picture bytes shared read-only once published; copies share, never clone.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t max_toolheads = 12;

struct JobState {
  PrinterTechnology technology = PrinterTechnology::unknown;
  bool status_fresh = false;  // resin SDCP: own status report under 10 s old
  JobPhase phase = JobPhase::unknown;
  ResinStage resin_stage = ResinStage::none;
  ResinPrintSettings resin;
  std::optional<LiveCapture> live_capture;
  std::optional<float> chamber_target_c;
  std::optional<float> bottle_ml;
  std::optional<bool> feeder_enabled;
  std::optional<float> vat_remaining_ml;
  std::optional<float> resin_used_ml;
  std::optional<bool> vat_low;
  std::optional<ExposureSample> exposure;
  JobKind kind = JobKind::print;
  PrinterActivity activity = PrinterActivity::none;  // none: derive from the phase
  // Sub-step shown instead of the activity's own label: 1 checking bed,
  // 2 checking tools, 3 flow calibration, 4 preheating, 5 scanning bed.
  std::uint8_t activity_step = 0;
  bool activity_text_preferred = false;
  std::int32_t activity_toolhead = -1;
  std::uint16_t activity_current = 0;
  std::uint16_t activity_total = 0;  // 0: no counter
  std::int32_t activity_value = -1;
  PrinterCondition condition = PrinterCondition::normal;
  std::string name;
  std::string subtitle;
  std::string job_id;
  std::optional<std::uint32_t> job_number;
  std::string file_path;
  std::string job_source;
  std::string job_detail;
  std::string message;
  float nozzle_current_c = 0.0f;
  float nozzle_target_c = 0.0f;
  float bed_current_c = 0.0f;
  float bed_target_c = 0.0f;
  float chamber_current_c = 0.0f;
  bool chamber_current_known = false;
  bool nozzle_current_known = false;
  bool nozzle_target_known = false;
  bool bed_current_known = false;
  bool bed_target_known = false;
  float velocity_mm_s = 0.0f;
  float speed_percent = 0.0f;  // override; may exceed 100
  float flow_percent = 0.0f;   // override; may exceed 100
  float fan_percent = 0.0f;
  float x_mm = 0.0f;
  float y_mm = 0.0f;
  float z_mm = 0.0f;
  bool velocity_known = false;
  bool speed_known = false;
  bool flow_known = false;
  bool fan_known = false;
  bool position_known = false;  // all three axes
  bool x_known = false;
  bool y_known = false;
  bool z_known = false;
  std::string homed_axes;
  float bed_power = 0.0f;  // fraction 0..1
  bool bed_power_known = false;
  MaterialSystem materials;
  std::array<ToolheadState, max_toolheads> toolheads{};
  std::uint8_t toolhead_count = 0;
  std::int32_t active_toolhead = -1;
  std::vector<std::uint64_t> warning_codes;  // ascending, no duplicates
  float progress_percent = 0.0f;
  std::uint32_t elapsed_seconds = 0;
  std::uint32_t remaining_seconds = 0;
  bool progress_known = false;
  bool elapsed_known = false;
  bool remaining_known = false;
  std::uint16_t current_layer = 0;  // 0: not reported
  std::uint16_t total_layers = 0;   // 0: not reported
  SharedBytes preview;
  SharedBytes layer_image;
  CameraFrame camera;
  bool camera_supported = false;
  bool camera_live = false;
  bool light_supported = false;
  bool light_on = false;
  bool light_pending = false;
  bool light_target_on = false;
  bool available = false;  // false: normalize clears the job

  // Makes the record safe and consistent for every reader; never fails.
  void normalize();
};

// Forgets the job a printer reported while its telemetry stays (what a
// parser does when a job ends, changes or goes stale): empties the name,
// file path and job source, drops the preview, and zeroes the layers,
// progress, elapsed and remaining times with their known flags.
void clear_job(JobState& job);

}  // namespace tessaline::core
