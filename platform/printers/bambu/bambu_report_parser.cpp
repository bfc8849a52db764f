/*
 * Turns one report into a result by a fixed run of steps over a single JobState.
 * parse_bambu_report takes the identity from "info", then works through "print": job texts, job
 * change, activity, progress, temperatures, warnings, light, and finally materials and toolheads.
 * The job-change step has to see the stored names before read_job_members overwrites them. The
 * temperature step records what it took, so that later merging can tell fresh values from
 * carried-over ones. Memory between reports lives in the snapshot and the tracking record, both
 * passed in and returned.
 */
#include "platform/printers/bambu/bambu_report_parser.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/model/job_labels.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/bambu/bambu_health_codes.h"
#include "platform/printers/bambu/bambu_materials.h"
#include "platform/printers/bambu/bambu_report_values.h"

namespace tessaline::platform {
namespace {

using core::JobPhase;
using core::JobState;
using core::PrinterActivity;
using namespace tessaline::platform::bambu;

// Reports nest a few levels (print, device, extruder, info, entry); far more
// than that is not a report.
constexpr std::uint32_t report_depth_limit = 16;
constexpr std::size_t name_cap = 1024;
constexpr std::size_t word_cap = 64;
constexpr double min_temperature = -50.0;
constexpr double max_temperature = 500.0;
constexpr double min_nozzle_diameter = 0.1;
constexpr double max_nozzle_diameter = 2.0;
// cooling_fan_speed counts 0 to 15.
constexpr double fan_step_percent = 100.0 / 15.0;
constexpr std::string_view calibration_prefix = "auto_cali_for_";

// Indexed by stage minus one, so stage 4 is element 3. The length is tied to the 1 to 25 check and
// the 0 to 26 clamp in read_activity; a longer table needs both widened.
constexpr std::array<PrinterActivity, 25> stage_activities{
    PrinterActivity::bed_leveling,       // 1
    PrinterActivity::bed_heating,        // 2
    PrinterActivity::calibrating,        // 3
    PrinterActivity::filament_changing,  // 4
    PrinterActivity::none,               // 5
    PrinterActivity::none,               // 6
    PrinterActivity::nozzle_heating,     // 7
    PrinterActivity::calibrating,        // 8
    PrinterActivity::bed_leveling,       // 9
    PrinterActivity::calibrating,        // 10
    PrinterActivity::calibrating,        // 11
    PrinterActivity::calibrating,        // 12
    PrinterActivity::homing,             // 13
    PrinterActivity::nozzle_cleaning,    // 14
    PrinterActivity::nozzle_heating,     // 15
    PrinterActivity::none,               // 16
    PrinterActivity::none,               // 17
    PrinterActivity::calibrating,        // 18
    PrinterActivity::calibrating,        // 19
    PrinterActivity::none,               // 20
    PrinterActivity::none,               // 21
    PrinterActivity::filament_unloading, // 22
    PrinterActivity::none,               // 23
    PrinterActivity::filament_loading,   // 24
    PrinterActivity::calibrating,        // 25
};

// Matches whole words in upper case. Other text gives unknown, which active() rejects, so an
// unfamiliar state neither starts a job nor clears the activity.
JobPhase phase_for(std::string_view state) {
  if (state == "IDLE") return JobPhase::idle;
  if (state == "PREPARE" || state == "SLICING" || state == "INIT") return JobPhase::preparing;
  if (state == "RUNNING") return JobPhase::printing;
  if (state == "PAUSE" || state == "PAUSED") return JobPhase::paused;
  if (state == "FINISH") return JobPhase::completed;
  if (state == "FAILED" || state == "OFFLINE") return JobPhase::failed;
  if (state == "CANCEL" || state == "CANCELLED") return JobPhase::cancelled;
  return JobPhase::unknown;
}

bool active(JobPhase phase) {
  return phase == JobPhase::preparing || phase == JobPhase::printing || phase == JobPhase::paused;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A new job (or none) keeps the telemetry and progress the report brings.
void forget_job_texts(JobState& job) {
  job.name.clear();
  job.subtitle.clear();
  job.file_path.clear();
  job.job_source.clear();
  job.job_detail.clear();
  job.preview.reset();
}

// The product name from "info", preferring the firmware module ("ota") or
// the main controller ("mc") among several modules.
void read_identity(const cJSON* info, BambuReportParseResult& result) {
  if (!cJSON_IsObject(info)) return;
  std::string candidate = text(member(info, "product_name"), name_cap);
  if (candidate.empty()) candidate = text(member(info, "project_name"), name_cap);
  result.product_name = std::move(candidate);
  const cJSON* modules = member(info, "module");
  if (cJSON_IsArray(modules)) {
    // Without a top-level name the first named module supplies one; an "ota" or "mc" entry
    // replaces whatever was found and ends the search. With modules "ahb" = A and "ota" = B the
    // result is B.
    for (const cJSON* entry = modules->child; entry != nullptr; entry = entry->next) {
      std::string name = text(member(entry, "product_name"), name_cap);
      if (name.empty()) name = text(member(entry, "project_name"), name_cap);
      if (name.empty()) continue;
      const std::string module = text(member(entry, "name"), word_cap);
      const bool preferred = module == "ota" || module == "mc";
      if (result.product_name.empty() || preferred) result.product_name = std::move(name);
      if (preferred) break;
    }
  }
  result.identity_seen = !result.product_name.empty() || member(info, "module") != nullptr;
}

bool has_status_keys(const cJSON* print) {
  for (const char* key : {"gcode_state", "mc_percent", "mc_remaining_time", "nozzle_temper", "bed_temper", "device"}) {
    if (member(print, key) != nullptr) return true;
  }
  return false;
}

// An empty optional means the report gave nothing, and the stored text stays. A present but empty
// string is a value and overwrites the stored one.
struct JobTexts {
  std::optional<std::string> subtask_id;
  std::optional<std::string> subtask_name;
  std::optional<std::string> file;
  std::optional<std::string> gcode_file;
  std::optional<std::string> gcode_state;
  std::optional<std::string> param;
};

JobTexts read_job_texts(const cJSON* print) {
  JobTexts texts;
  texts.subtask_id = present_text(member(print, "subtask_id"), name_cap);
  texts.subtask_name = present_text(member(print, "subtask_name"), name_cap);
  texts.file = present_text(member(print, "file"), name_cap);
  texts.gcode_file = present_text(member(print, "gcode_file"), name_cap);
  texts.gcode_state = present_text(member(print, "gcode_state"), word_cap);
  texts.param = present_text(member(print, "param"), name_cap);
  return texts;
}

// Both sides must hold text, so a first name arriving for a job that had none does not count as a
// change.
bool changed(const std::optional<std::string>& reported, const std::string& known) {
  return reported && !reported->empty() && !known.empty() && *reported != known;
}

// Whether the report begins a new job, then the phase, which also becomes
// the snapshot's message.
void track_job(const JobTexts& texts, core::PrinterSnapshot& snapshot, BambuJobTracking& tracking) {
  JobState& job = snapshot.job;
  // Kept before the phase is overwritten below, since a start is a step from a known inactive
  // phase to an active one. Idle to printing counts; unknown to printing, as on a first report in
  // mid-print, does not.
  const JobPhase previous = job.phase;
  const JobPhase reported = texts.gcode_state ? phase_for(*texts.gcode_state) : JobPhase::unknown;
  // Unlike the names, an id also counts as changed when none was stored.
  const bool task_changed = texts.subtask_id && *texts.subtask_id != job.job_id;
  const bool start_seen =
      texts.gcode_state && active(reported) && previous != JobPhase::unknown && !active(previous);
  // A job announced while idle is counted at its announcement. Example: a new id "8" arrives while
  // idle, so sequence goes from 0 to 1 and awaiting_start is set; the RUNNING that follows is a
  // start but adds nothing.
  const bool new_job = task_changed || changed(texts.file, job.job_source) || changed(texts.gcode_file, job.file_path) ||
                       changed(texts.subtask_name, job.name) || (start_seen && !tracking.awaiting_start);
  if (new_job) {
    forget_job_texts(job);
    ++tracking.sequence;
    // A start without an id would otherwise carry the previous job's id.
    if (start_seen && !texts.subtask_id) job.job_id.clear();
    tracking.awaiting_start = !active(previous) && !start_seen;
  }
  // Has to follow the assignment above: a job first met already running, with the previous phase
  // unknown, sets the flag there and must have it cleared here.
  if (texts.gcode_state && active(reported)) tracking.awaiting_start = false;

  // Without a state the phase stands, and the message stays "Connected" if the report carried
  // status.
  if (!texts.gcode_state) return;
  job.phase = reported;
  snapshot.message = core::phase_label(reported);
  if (reported == JobPhase::idle || reported == JobPhase::completed || reported == JobPhase::failed ||
      reported == JobPhase::cancelled) {
    job.activity = PrinterActivity::none;
  }
  // Idle wipes the last job's identity. Names in the same report are put back by read_job_members,
  // which runs next.
  if (reported == JobPhase::idle) {
    job.kind = core::JobKind::print;
    tracking.awaiting_start = false;
    forget_job_texts(job);
    job.job_id.clear();
  }
}

// The job's names and whether it is a calibration.
void read_job_members(const JobTexts& texts, JobState& job) {
  if (texts.subtask_name) job.name = *texts.subtask_name;
  if (texts.subtask_id) job.job_id = *texts.subtask_id;
  if (texts.gcode_file) {
    job.file_path = *texts.gcode_file;
    if (texts.gcode_file->size() >= 4 && texts.gcode_file->ends_with(".3mf")) job.job_source = *texts.gcode_file;
  }
  if (texts.file) job.job_source = *texts.file;
  if (texts.param) job.job_detail = *texts.param;
  if (job.job_detail.empty()) job.job_detail = job.file_path;
  if (job.name.empty() && !job.file_path.empty()) {
    // "/data/plate_1.gcode" becomes "plate_1"; "cube.gcode.3mf" ends otherwise and stays whole.
    std::string_view name = base_name(job.file_path);
    if (name.ends_with(".gcode")) name.remove_suffix(6);
    job.name = std::string(name);
  }
  // track_job has already set the kind for an idle report; names that come with it must not turn
  // it into a calibration.
  if (job.phase == JobPhase::idle) return;
  const bool calibration =
      base_name(job.name).starts_with(calibration_prefix) || base_name(job.file_path).starts_with(calibration_prefix);
  job.kind = calibration ? core::JobKind::calibration : core::JobKind::print;
}

// What the printer is doing, from its stage and its AMS status.
void read_activity(const cJSON* print, JobState& job) {
  double stage = 0.0;
  const bool stage_read = read_number(print, "stg_cur", stage);
  if (stage_read) {
    // Clamping to one past each end keeps strange stages outside the table: 255 becomes 26 and -1
    // becomes 0, and both give none.
    const std::int64_t value = integer_part(stage, 0, 26);
    job.activity = value >= 1 && value <= 25 ? stage_activities[static_cast<std::size_t>(value - 1)]
                                              : PrinterActivity::none;
  }
  double ams_status = 0.0;
  if (!read_number(print, "ams_status", ams_status)) return;
  const std::int64_t value = integer_part(ams_status, std::numeric_limits<std::int64_t>::min() / 2,
                                          std::numeric_limits<std::int64_t>::max() / 2);
  // The AMS status is applied after the stage and overrides it. The second byte must be 1, and the
  // low byte gives the step: 261 is 0x0105, so the activity is filament_loading.
  if (((value >> 8) & 0xFF) == 1) {
    switch (value & 0xFF) {
      case 4:
        job.activity = PrinterActivity::filament_unloading;
        break;
      case 5:
      case 6:
        job.activity = PrinterActivity::filament_loading;
        break;
      case 7:
        job.activity = PrinterActivity::filament_purging;
        break;
      default:
        job.activity = PrinterActivity::filament_changing;
        break;
    }
  } else if (!stage_read && job.activity >= PrinterActivity::filament_changing &&
             job.activity <= PrinterActivity::filament_purging) {
    // With no stage in this report, a filament activity carried over from an earlier one would
    // otherwise linger. The range test relies on the filament activities standing together in the
    // enum.
    job.activity = PrinterActivity::none;
  }
}

void read_progress(const cJSON* print, JobState& job) {
  double value = 0.0;
  if (read_number(print, "mc_percent", value)) {
    job.progress_percent = to_float(value);
    job.progress_known = true;
  }
  if (read_number(print, "mc_remaining_time", value)) {
    // Minutes become seconds, with negatives taken as 0: 90 gives 5400. The clamp keeps the cast
    // within 32 bits.
    const double seconds = (value > 0.0 ? value : 0.0) * 60.0;
    job.remaining_seconds = static_cast<std::uint32_t>(integer_part(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
    job.remaining_known = true;
  }
  // Clamped before narrowing, so 70000 layers read as 65535 instead of wrapping to 4464.
  if (read_number(print, "layer_num", value)) job.current_layer = static_cast<std::uint16_t>(integer_part(value, 0, 65535));
  if (read_number(print, "total_layer_num", value)) {
    job.total_layers = static_cast<std::uint16_t>(integer_part(value, 0, 65535));
  }
}

// Returns whether this report supplied the reading, which is not the same as known: on false both
// outputs keep what an earlier report left there.
bool read_temperature(const cJSON* print, const char* key, float& value, bool& known) {
  double reading = 0.0;
  if (!read_number(print, key, reading) || reading < min_temperature || reading > max_temperature) return false;
  value = static_cast<float>(reading);
  known = true;
  return true;
}

// Print-level temperatures, speed and fan; returns which temperatures it took.
bambu::PrintLevelFacts read_temperatures_and_motion(const cJSON* print, JobState& job) {
  bambu::PrintLevelFacts facts;
  facts.nozzle_current = read_temperature(print, "nozzle_temper", job.nozzle_current_c, job.nozzle_current_known);
  facts.nozzle_target =
      read_temperature(print, "nozzle_target_temper", job.nozzle_target_c, job.nozzle_target_known);
  facts.bed_current = read_temperature(print, "bed_temper", job.bed_current_c, job.bed_current_known);
  facts.bed_target = read_temperature(print, "bed_target_temper", job.bed_target_c, job.bed_target_known);
  facts.chamber_current =
      read_temperature(print, "chamber_temper", job.chamber_current_c, job.chamber_current_known);
  double value = 0.0;
  if (read_number(print, "spd_mag", value)) {
    job.speed_percent = to_float(value);
    job.speed_known = true;
  }
  // Step 15 gives 100 percent and step 6 gives 40.
  if (read_number(print, "cooling_fan_speed", value)) {
    job.fan_percent = to_float(value * fan_step_percent);
    job.fan_known = true;
  }
  return facts;
}

// The chamber light, and whether it confirms a pending change.
bool read_light(const cJSON* print, JobState& job) {
  const cJSON* lights = member(print, "lights_report");
  if (!cJSON_IsArray(lights)) return false;
  // The first chamber_light entry with a text mode decides and ends the loop. Modes other than
  // "on" count as off.
  for (const cJSON* entry = lights->child; entry != nullptr; entry = entry->next) {
    const cJSON* node = member(entry, "node");
    const cJSON* mode = member(entry, "mode");
    if (!cJSON_IsString(node) || std::string_view(node->valuestring) != "chamber_light" || !cJSON_IsString(mode)) {
      continue;
    }
    job.light_supported = true;
    job.light_on = std::string_view(mode->valuestring) == "on";
    if (job.light_pending && job.light_target_on == job.light_on) {
      job.light_pending = false;
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

BambuReportParseResult parse_bambu_report(std::string_view report, const core::PrinterSnapshot& previous,
                                          const BambuJobTracking& tracking, std::uint32_t printer_id,
                                          std::uint64_t now_ms) {
  BambuReportParseResult result;
  // Copied first so that rejected text still hands the tracking back unchanged; the snapshot in
  // that case stays at its defaults, not at `previous`.
  result.tracking = tracking;
  if (report.empty()) return result;
  const bounded_json::Tree root = bounded_json::parse_syntax(report, bambu_report_max_bytes, report_depth_limit);
  if (!root) return result;

  read_identity(member(root.get(), "info"), result);
  const cJSON* print = member(root.get(), "print");
  result.snapshot = previous;
  if (!cJSON_IsObject(print)) {
    result.parsed = result.identity_seen;
    return result;
  }

  result.parsed = true;
  double diameter = 0.0;
  const bool diameter_counts = read_number(print, "nozzle_diameter", diameter) && diameter >= min_nozzle_diameter &&
                               diameter <= max_nozzle_diameter;
  result.status_seen = has_status_keys(print);
  // These weaker members mark status for a printer already online but cannot bring one online by
  // themselves.
  if (!result.status_seen && previous.connection == core::ConnectionState::online) {
    result.status_seen = diameter_counts || member(print, "ams") != nullptr || member(print, "hms") != nullptr ||
                         member(print, "lights_report") != nullptr || member(print, "stg_cur") != nullptr;
  }
  std::uint64_t fun = 0;
  // Bare hex is allowed, so "20000000" reads as 0x20000000 and sets the flag; read as decimal, its
  // bit 29 would be clear. Bits above 31 are masked off.
  if (read_uint64_value(member(print, "fun"), fun, true)) result.fun_bit_29 = ((fun & 0xFFFFFFFFull) >> 29) & 1u;

  core::PrinterSnapshot& snapshot = result.snapshot;
  JobState& job = snapshot.job;
  snapshot.printer_id = printer_id;
  // Other print members are still merged without status, but the connection and the update time
  // then stay as they were. The message is provisional: track_job replaces it when a state came.
  if (result.status_seen) {
    snapshot.connection = core::ConnectionState::online;
    snapshot.message = "Connected";
    job.available = true;
    snapshot.updated_at_ms = now_ms;
  }

  const JobTexts texts = read_job_texts(print);
  result.job_seen = texts.subtask_id || texts.subtask_name || texts.file || texts.gcode_file ||
                    cJSON_IsString(member(print, "param"));
  track_job(texts, snapshot, result.tracking);
  read_job_members(texts, job);
  read_activity(print, job);
  read_progress(print, job);
  bambu::PrintLevelFacts facts = read_temperatures_and_motion(print, job);
  if (diameter_counts) facts.nozzle_diameter = static_cast<float>(diameter);
  // A present list replaces the stored codes as a whole; an absent one keeps them.
  if (const cJSON* hms = member(print, "hms"); hms != nullptr) job.warning_codes = hms_codes_from(hms);
  result.light_confirmed = read_light(print, job);
  merge_materials_and_toolheads(print, job, facts);

  // The job's number stands while it runs.
  if (active(job.phase) && result.tracking.sequence != 0) {
    job.job_number = result.tracking.sequence;
  } else {
    // Sequence 0 means no job has been seen to begin, so a print joined midway without naming
    // itself gets no number.
    job.job_number.reset();
  }
  return result;
}

}  // namespace tessaline::platform
