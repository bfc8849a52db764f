/*
 * Turns one object-query reply into a printer snapshot. parse_moonraker_status first checks the
 * shape of the reply and that the printer is ready, then fills the job state in steps that build
 * on each other: phase and layers, then toolheads, then temperatures, and last the activity, which
 * reads all of these. Optional values mostly come with a "known" flag, which tells a missing
 * reading from a real 0. Progress and remaining time trust a file's metadata only while that file
 * is the active job.
 */
#include "platform/printers/moonraker/moonraker_status_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/json/json_tree.h"
#include "platform/json/json_read.h"
#include "platform/printers/moonraker/moonraker_json.h"
#include "platform/printers/moonraker/moonraker_materials.h"

namespace tessaline::platform {
namespace {

using core::JobPhase;
using core::PrinterActivity;
using moonraker_json::element;
using moonraker_json::finite;
using moonraker_json::number_member;
using moonraker_json::read_measure;
using moonraker_json::string_member;

// Upper bound tested before a double is cast to std::uint32_t; a cast of a value out of range is
// undefined.
constexpr double u32_max = 4294967295.0;
constexpr double light_threshold = 0.001;
constexpr double heating_margin_c = 2.0;

bool active_job(JobPhase phase) { return phase == JobPhase::printing || phase == JobPhase::paused; }

bool integral(double value) { return std::floor(value) == value; }

// A value outside 0 to 1 is dropped, not clamped, so the caller can go on to its next source.
std::optional<double> fraction(const cJSON* node) {
  const std::optional<double> value = finite(node);
  if (!value || *value < 0.0 || *value > 1.0) return std::nullopt;
  return value;
}

// The current file's metadata, only while that file is being printed.
const cJSON* current_job_metadata(const cJSON* status) {
  const cJSON* print_stats = member(status, "print_stats");
  const std::string file = string_member(print_stats, "filename");
  if (file.empty() || !active_job(moonraker_phase(string_member(print_stats, "state")))) return nullptr;
  const cJSON* current = member(member(status, "virtual_sdcard"), "cur_print_data");
  // The card's data may describe another file than the one in print_stats, and its estimate and
  // layer count would then be wrong for this job.
  if (string_member(current, "filename") != file) return nullptr;
  const cJSON* metadata = member(current, "metadata");
  return cJSON_IsObject(metadata) ? metadata : nullptr;
}

// The SD card's byte progress is trusted first only while it belongs to the
// current job; otherwise the display's progress (M73) is preferred.
std::optional<double> progress_value(const cJSON* status) {
  const std::optional<double> sdcard = fraction(member(member(status, "virtual_sdcard"), "progress"));
  const std::optional<double> display = fraction(member(member(status, "display_status"), "progress"));
  // With card 0.40 and display 0.55 the result is 0.40 when the job's metadata is present and 0.55
  // when it is not. The card's value is also the last resort when the display gives none.
  if (sdcard && current_job_metadata(status) != nullptr) return sdcard;
  if (display) return display;
  return sdcard;
}

// Accepts whole numbers from 1 to 65535, so the cast always fits. A 0 gives no value, which lets
// the caller's value_or chain move on.
std::optional<std::uint16_t> layer(const cJSON* node) {
  const std::optional<double> value = finite(node);
  if (!value || !integral(*value) || *value < 1.0 || *value > 65535.0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Keeps the last path component without its ".gcode" ending: "parts/gear.v2.gcode" becomes
// "gear.v2". The comparison is case-sensitive, so other spellings of the ending stay.
std::string job_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.size() > 5 && path.ends_with(".gcode")) path.remove_suffix(6);
  return std::string(path);
}

// "color_data" is an array of arrays of channel values. One channel above the threshold anywhere
// is enough to call the light on.
bool led_is_on(const cJSON* light) {
  const cJSON* color_data = member(light, "color_data");
  if (!cJSON_IsArray(color_data)) return false;
  for (const cJSON* channel = color_data->child; channel != nullptr; channel = channel->next) {
    if (!cJSON_IsArray(channel)) continue;
    for (const cJSON* value = channel->child; value != nullptr; value = value->next) {
      if (cJSON_IsNumber(value) && value->valuedouble > light_threshold) return true;
    }
  }
  return false;
}

void read_light(const cJSON* status, const MoonrakerStatusParseContext& context, core::JobState& job) {
  if (context.chamber_light_object.empty()) return;
  const cJSON* light = member(status, context.chamber_light_object);
  if (!cJSON_IsObject(light)) return;
  // Kind and value shape must both fit. If they do not, light_supported is left alone and no light
  // state is reported.
  if (context.chamber_light_kind == 2 && cJSON_IsNumber(member(light, "value"))) {
    job.light_supported = true;
    job.light_on = number_member(light, "value", 0.0) > light_threshold;
  } else if (context.chamber_light_kind == 1 && cJSON_IsArray(member(light, "color_data"))) {
    job.light_supported = true;
    job.light_on = led_is_on(light);
  }
  // The pending mark is set only while the reported state differs from the target. Once the
  // printer reports the target state, the light no longer shows as pending, even if the context
  // still says so.
  if (job.light_supported && context.chamber_light_pending &&
      context.chamber_light_target_on != job.light_on) {
    job.light_pending = true;
    job.light_target_on = context.chamber_light_target_on;
  }
}

void read_temperatures(const cJSON* status, const MoonrakerStatusParseContext& context, bool pin_seen,
                       core::JobState& job) {
  const cJSON* nozzle = nullptr;
  if (job.active_toolhead >= 0) {
    // The index is into the same tool_objects that fill_moonraker_toolheads was given, so that
    // call must come first and the list must not change in between.
    nozzle = member(status, context.tool_objects[static_cast<std::size_t>(job.active_toolhead)]);
  } else if (!pin_seen) {
    nozzle = member(status, "extruder");
    if (!cJSON_IsObject(nozzle)) nozzle = nullptr;
  }
  read_measure(member(nozzle, "temperature"), job.nozzle_current_c, job.nozzle_current_known);
  read_measure(member(nozzle, "target"), job.nozzle_target_c, job.nozzle_target_known);

  const cJSON* bed = member(status, "heater_bed");
  read_measure(member(bed, "temperature"), job.bed_current_c, job.bed_current_known);
  read_measure(member(bed, "target"), job.bed_target_c, job.bed_target_known);
  read_measure(member(bed, "power"), job.bed_power, job.bed_power_known);

  if (!context.chamber_sensor_object.empty()) {
    const cJSON* chamber = member(status, context.chamber_sensor_object);
    read_measure(member(chamber, "temperature"), job.chamber_current_c, job.chamber_current_known);
  }
}

void read_position_and_motion(const cJSON* status, core::JobState& job) {
  const cJSON* toolhead = member(status, "toolhead");
  const cJSON* position = member(toolhead, "position");
  const std::array<const cJSON*, 3> axes{element(position, 0), element(position, 1), element(position, 2)};
  job.x_mm = moonraker_json::stored_float(axes[0]);
  job.y_mm = moonraker_json::stored_float(axes[1]);
  job.z_mm = moonraker_json::stored_float(axes[2]);
  // Needs at least three entries, while the flags below are per axis, so one non-numeric
  // coordinate does not hide the other two.
  job.position_known = cJSON_IsArray(position) && cJSON_GetArraySize(position) > 2;
  job.x_known = cJSON_IsNumber(axes[0]);
  job.y_known = cJSON_IsNumber(axes[1]);
  job.z_known = cJSON_IsNumber(axes[2]);
  job.homed_axes = string_member(toolhead, "homed_axes");

  const cJSON* motion = member(status, "motion_report");
  read_measure(member(motion, "live_velocity"), job.velocity_mm_s, job.velocity_known);
  const cJSON* gcode_move = member(status, "gcode_move");
  read_measure(member(gcode_move, "speed_factor"), job.speed_percent, job.speed_known, 100.0);
  read_measure(member(gcode_move, "extrude_factor"), job.flow_percent, job.flow_known, 100.0);
}

// One place where the part fan's speed may be reported; pin marks a raw output whose value must be
// rescaled.
struct FanCandidate {
  std::string_view object;
  std::string_view field;
  bool pin;
};

// The order is the priority: read_fan takes the first object with a usable value and ignores the
// rest. Apart from "fan", which is always queried, each name also needs its entry in
// telemetry_fields of moonraker_objects.cpp to be part of the reply.
constexpr std::array<FanCandidate, 10> fan_candidates{{
    {"fan", "speed", false},
    {"fan_generic part_fan", "speed", false},
    {"fan_generic partfan", "speed", false},
    {"fan_generic part_cooling_fan", "speed", false},
    {"fan_generic part_cooling", "speed", false},
    {"fan_generic print_fan", "speed", false},
    {"fan_generic print_cooling", "speed", false},
    {"fan_generic fan0", "speed", false},
    {"output_pin fan0", "value", true},
    {"pwm_tool fan0", "value", true},
}};

void read_fan(const cJSON* status, core::JobState& job) {
  for (const FanCandidate& candidate : fan_candidates) {
    const cJSON* object = member(status, candidate.object);
    if (!cJSON_IsObject(object)) continue;
    std::optional<double> speed = fraction(member(object, candidate.field));
    if (!speed) continue;
    double v = *speed;
    if (candidate.pin) {
      // A raw fan pin starts turning only above the printer's minimum PWM;
      // rescale so that the minimum reads as 0 %.
      const std::optional<double> minimum =
          finite(member(member(status, "gcode_macro PRINTER_PARAM"), "fan0_min"));
      // With a minimum of 51, a value of 0.6 is 153 of 255 and becomes (153 - 51) / (255 - 51) =
      // 0.5, while 0.1 falls below the minimum and is clamped to 0. The limit of 254 keeps the
      // divisor at 1 or more.
      if (v > 0.0 && minimum && *minimum >= 0.0 && *minimum <= 254.0) {
        v = std::clamp((v * 255.0 - *minimum) / (255.0 - *minimum), 0.0, 1.0);
      }
      // An enable pin at 0 means the fan is off whatever its speed pin says. A missing enable pin
      // changes nothing.
      const cJSON* enable = member(member(status, "output_pin fan0_en"), "value");
      if (cJSON_IsNumber(enable) && enable->valuedouble == 0.0) v = 0.0;
    }
    job.fan_percent = static_cast<float>(v * 100.0);
    job.fan_known = true;
    return;
  }
}

// Action code 0 while printing: heating before the first layer, or a tool
// change when the printer's extruder is not the active toolhead.
void printing_activity(const cJSON* status, const MoonrakerStatusParseContext& context, core::JobState& job) {
  const cJSON* info_layer = member(member(member(status, "print_stats"), "info"), "current_layer");
  // Reads the raw number because layer() turns 0 into "no value". An explicit 0 means printing has
  // begun but the first layer has not.
  if (cJSON_IsNumber(info_layer) && info_layer->valuedouble == 0.0) {
    job.activity = PrinterActivity::preparing;
    // The bed is checked before the nozzle, so it wins when both are cold. With a target of 60, a
    // bed at 55 counts as heating and one at 58.5 does not.
    if (job.bed_current_known && job.bed_target_known &&
        job.bed_target_c - job.bed_current_c > heating_margin_c) {
      job.activity = PrinterActivity::bed_heating;
    } else if (job.nozzle_current_known && job.nozzle_target_known &&
               job.nozzle_target_c - job.nozzle_current_c > heating_margin_c) {
      job.activity = PrinterActivity::nozzle_heating;
    }
    return;
  }
  // No source gave a layer, so it cannot be told whether the print is under way.
  if (job.current_layer == 0) return;
  bool tool_states = false;
  for (std::size_t i = 0; i < job.toolhead_count; ++i) {
    if (job.toolheads[i].present && !job.toolheads[i].state.empty()) tool_states = true;
  }
  // Printers whose toolheads report no state stop here; for them a differing extruder name is not
  // taken as a tool change.
  if (!tool_states) return;
  const std::string extruder = string_member(member(status, "toolhead"), "extruder");
  if (job.active_toolhead >= 0) {
    const auto active = static_cast<std::size_t>(job.active_toolhead);
    // No change is under way when the printer's extruder is the active tool and its state is
    // known. If tool 1 is active as "extruder1" but the printer still names "extruder", a change
    // to toolhead 1 is reported.
    if (extruder == context.tool_objects[active] && job.toolheads[active].state != "UNKNOWN") return;
  }
  job.activity = PrinterActivity::filament_changing;
  // May be negative here, when no toolhead is active.
  job.activity_toolhead = job.active_toolhead;
}

void read_bed_mesh_progress(const cJSON* status, int code, core::JobState& job) {
  const cJSON* progress = member(member(status, "bed_mesh"), "progress");
  const std::string probe_state = string_member(progress, "probe_state");
  if (code == 0x100 && probe_state == "probing") {
    // The default of -1 makes a missing field fail the range test below.
    const double current = number_member(progress, "current_point", -1.0);
    const double total = number_member(progress, "total_points", -1.0);
    // current is at most total and total at most 65535, so both casts fit. Nothing is stored
    // unless the pair is valid as a whole, such as 12 of 25.
    if (current >= 0.0 && current <= total && total <= 65535.0 && total > 0.0 && integral(current) &&
        integral(total)) {
      job.activity_current = static_cast<std::uint16_t>(current);
      job.activity_total = static_cast<std::uint16_t>(total);
    }
  } else if (code == 0x101 && probe_state == "preheating") {
    const double remaining = number_member(progress, "preheat_remaining_time", -1.0);
    const double duration = number_member(progress, "preheat_total_duration", -1.0);
    // A missing duration reads as -1 and fails, since remaining is at least 0. The cap of 3600
    // also bounds remaining before the cast.
    if (remaining >= 0.0 && integral(remaining) && remaining <= duration && duration <= 3600.0) {
      job.activity_value = static_cast<std::int32_t>(remaining);
    }
  }
}

void read_activity(const cJSON* status, const MoonrakerStatusParseContext& context, core::JobState& job) {
  const cJSON* machine = member(status, "machine_state_manager");
  const std::optional<double> action = finite(member(machine, "action_code"));
  // Only whole codes from 0 to 65535 are used, which makes the cast to int below exact.
  if (!action || !integral(*action) || *action < 0.0 || *action > 65535.0) return;
  // An idle machine whose main state is 0 reports stale action codes.
  if (job.phase == JobPhase::idle && number_member(machine, "main_state", -1.0) == 0.0) return;
  // Set for each accepted code, including those the switch does not list, which leave the activity
  // as it was.
  job.activity_text_preferred = true;
  const int code = static_cast<int>(*action);
  switch (code) {
    case 0x0:
      if (job.phase == JobPhase::printing) printing_activity(status, context, job);
      break;
    case 0x2:
    case 0x88:
      job.activity = PrinterActivity::preparing;
      job.activity_step = 1;
      break;
    case 0x84:
      job.activity = PrinterActivity::filament_changing;
      job.activity_step = 2;
      break;
    case 0x86:
      job.activity = PrinterActivity::filament_purging;
      job.activity_toolhead = job.active_toolhead;
      break;
    case 0x100:
      job.activity = PrinterActivity::bed_leveling;
      break;
    case 0x101:
      job.activity = PrinterActivity::bed_heating;
      job.activity_step = 4;
      break;
    case 0x102:
      job.activity = PrinterActivity::bed_leveling;
      job.activity_step = 5;
      break;
    case 0x140:
    case 0x141:
    case 0x142:
    case 0x143:
      job.activity = PrinterActivity::calibrating;
      job.activity_step = 3;
      // The four codes are consecutive, one for each toolhead: 0x142 gives toolhead 2.
      job.activity_toolhead = code - 0x140;
      break;
    default:
      break;
  }
  // Adds counts or a remaining time to the activity chosen above and does not change the activity
  // itself.
  read_bed_mesh_progress(status, code, job);
  // print_stats says "standby" while the machine works without a print job, so an activity found
  // in the idle phase marks the printer as busy.
  if (job.phase == JobPhase::idle && job.activity != PrinterActivity::none) {
    job.condition = core::PrinterCondition::busy;
    if (job.activity == PrinterActivity::calibrating || job.activity == PrinterActivity::bed_leveling) {
      job.kind = core::JobKind::calibration;
    }
  }
}

}  // namespace

JobPhase moonraker_phase(std::string_view state) {
  if (state == "standby") return JobPhase::idle;
  if (state == "printing") return JobPhase::printing;
  if (state == "paused") return JobPhase::paused;
  if (state == "complete") return JobPhase::completed;
  if (state == "error") return JobPhase::failed;
  if (state == "cancelled") return JobPhase::cancelled;
  return JobPhase::unknown;
}

double moonraker_progress(const cJSON* status) { return progress_value(status).value_or(0.0); }

MoonrakerJobTiming moonraker_job_timing(const cJSON* status, std::uint32_t estimated_seconds) {
  MoonrakerJobTiming timing;
  if (const std::optional<double> progress = progress_value(status)) {
    timing.progress_percent = static_cast<float>(*progress * 100.0);
    timing.progress_known = true;
  }
  const cJSON* print_stats = member(status, "print_stats");
  const std::optional<double> duration = finite(member(print_stats, "print_duration"));
  // Progress is already stored and stays valid. Without a usable duration neither elapsed nor
  // remaining time can be given.
  if (!duration || *duration < 0.0 || *duration > u32_max) return timing;
  timing.elapsed_seconds = static_cast<std::uint32_t>(*duration);
  timing.elapsed_known = true;

  std::uint32_t estimate = estimated_seconds;
  const std::optional<double> file_estimate = finite(member(current_job_metadata(status), "estimated_time"));
  // An estimate below one second counts as absent, and the caller's estimated_seconds stays in
  // use.
  if (file_estimate && *file_estimate >= 1.0 && *file_estimate <= u32_max) {
    estimate = static_cast<std::uint32_t>(*file_estimate);
  }
  // With an estimate of 3600 and a duration of 1200.7, elapsed is 1200 and remaining 2400. The
  // estimate must exceed the duration, so the unsigned subtraction cannot wrap; a job that
  // overruns its estimate has an unknown remaining time, not 0.
  if (active_job(moonraker_phase(string_member(print_stats, "state"))) &&
      static_cast<double>(estimate) > *duration) {
    timing.remaining_seconds = estimate - timing.elapsed_seconds;
    timing.remaining_known = true;
  }
  return timing;
}

MoonrakerStatusParseResult parse_moonraker_status(const char* text, std::size_t length,
                                                  std::uint32_t printer_id, std::uint64_t now_ms,
                                                  const MoonrakerStatusParseContext& context) {
  MoonrakerStatusParseResult result;
  if (text == nullptr || length == 0) return result;
  const core::JsonTree root(cJSON_ParseWithLength(text, length));
  const cJSON* reply = member(root.get(), "result");
  const cJSON* status = member(reply, "status");
  if (!cJSON_IsObject(status)) return result;
  result.parsed = true;
  // The reply was understood but the printer is not ready: parsed is true, ready stays false and
  // the snapshot keeps its defaults.
  if (string_member(member(status, "webhooks"), "state") != "ready") return result;

  result.ready = true;
  core::PrinterSnapshot& snapshot = result.snapshot;
  snapshot.printer_id = printer_id;
  snapshot.connection = core::ConnectionState::online;
  snapshot.message = "Connected";
  snapshot.updated_at_ms = now_ms;
  core::JobState& job = snapshot.job;
  job.available = true;

  const cJSON* print_stats = member(status, "print_stats");
  const cJSON* sdcard = member(status, "virtual_sdcard");
  job.phase = moonraker_phase(string_member(print_stats, "state"));
  job.file_path = string_member(print_stats, "filename");
  // Points into the parsed tree, so it must not be used after root is gone. It is null unless the
  // file is printing or paused.
  const cJSON* metadata = current_job_metadata(status);
  job.name = job_name(job.file_path);
  job.preview = context.preview;
  job.message = string_member(print_stats, "message");

  const MoonrakerJobTiming timing = moonraker_job_timing(status, context.estimated_seconds);
  job.progress_percent = timing.progress_percent;
  job.elapsed_seconds = timing.elapsed_seconds;
  job.remaining_seconds = timing.remaining_seconds;
  job.progress_known = timing.progress_known;
  job.elapsed_known = timing.elapsed_known;
  job.remaining_known = timing.remaining_known;

  // A layer of 0 means "not reported", so the next source is asked.
  const cJSON* info = member(print_stats, "info");
  // If print_stats reports layer 0 and the card reports 5, the result is 5. The total is looked up
  // the same way, with the file's metadata and then the context as further sources.
  job.current_layer =
      layer(member(info, "current_layer")).value_or(layer(member(sdcard, "layer")).value_or(0));
  job.total_layers =
      layer(member(info, "total_layer"))
          .value_or(layer(member(sdcard, "layer_count"))
                        .value_or(layer(member(metadata, "layer_count")).value_or(context.total_layers)));

  // Must run before read_temperatures, which picks the nozzle by active_toolhead and pin_seen.
  const bool pin_seen = fill_moonraker_toolheads(status, context.tool_objects, metadata, job);
  read_temperatures(status, context, pin_seen, job);
  read_light(status, context, job);
  read_position_and_motion(status, job);
  read_fan(status, job);
  // Comes last because printing_activity compares the temperatures, layer and toolheads stored
  // above. In other phases, such as paused or failed, the action code is not looked at.
  if (job.phase == JobPhase::idle || job.phase == JobPhase::preparing || job.phase == JobPhase::printing) {
    read_activity(status, context, job);
  }
  return result;
}

}  // namespace tessaline::platform
