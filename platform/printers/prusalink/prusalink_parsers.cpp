/*
 * Reads the JSON replies of a PrusaLink printer into an identity or a sample. Both status readers
 * parse under the same limits, settle one state word, map it to phase and condition, and only then
 * fill in progress, because an idle job takes none. Broken structure rejects the reply, whereas a
 * missing or out-of-range measurement only leaves its known flag false. The v1 job reader adds
 * file details to an existing sample and is tied to it by the job id; the legacy reader gets them
 * from the job reply it is given.
 */
#include "platform/printers/prusalink/prusalink_parsers.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <utility>

#include "core/model/printer_enums.h"
#include "core/text/utf8_text.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {
namespace {

using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::PrinterCondition;

constexpr std::size_t identity_limit = 16384;
constexpr std::size_t body_limit = 32768;
constexpr std::uint32_t depth_limit = 16;
constexpr std::uint32_t node_limit = 2048;

// Depth and node limits are the same for all replies; only the byte limit differs by caller.
bounded_json::Tree parse(std::string_view text, std::size_t max_bytes) {
  return bounded_json::parse_unique_members(text, max_bytes, depth_limit, node_limit);
}

// The string member cut to max_bytes at a character boundary; empty when
// missing, not a string, or holding a control byte.
std::string str(const cJSON* object, std::string_view key, std::size_t max_bytes) {
  const cJSON* value = member(object, key);
  if (!cJSON_IsString(value) || value->valuestring == nullptr) return {};
  std::string_view s(value->valuestring, std::strlen(value->valuestring));
  for (const char c : s) {
    // The cast keeps the bytes of multi-byte UTF-8 characters, 0x80 and up, from counting as
    // control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return {};
  }
  return std::string(tessaline::core::utf8_prefix(s, max_bytes));
}

// On failure out keeps its value, so a caller can try a second member for the same field.
bool number(const cJSON* object, std::string_view key, float& out, double low, double high) {
  const std::optional<double> value = number_between(member(object, key), low, high);
  if (!value) return false;
  out = static_cast<float>(*value);
  return true;
}

bool flag(const cJSON* object, std::string_view key) { return cJSON_IsTrue(member(object, key)); }

void progress(const cJSON* object, std::string_view progress_key, std::string_view elapsed_key,
              std::string_view remaining_key, bool fraction, JobState& job) {
  // Relies on phase() having run before.
  if (job.phase == JobPhase::idle) return;
  float value = 0.0f;
  // The range follows the unit: with fraction set, 0.42 becomes 42 percent, while 42 is out of
  // range and leaves the progress unknown.
  job.progress_known = number(object, progress_key, value, 0.0, fraction ? 1.0 : 100.0);
  if (job.progress_known) job.progress_percent = fraction ? value * 100.0f : value;
  if (whole_number(member(object, elapsed_key), job.elapsed_seconds)) job.elapsed_known = true;
  if (whole_number(member(object, remaining_key), job.remaining_seconds)) job.remaining_known = true;
}

// The name comes from the display member, then "name", then the path, and is cut after its last
// slash: "/usb/part.gcode" shows as "part.gcode", while file_path keeps the whole path. Idle jobs
// get neither.
void filename(const cJSON* file, JobState& job, std::string_view display_key) {
  if (job.phase == JobPhase::idle) return;
  job.name = str(file, display_key, 256);
  if (job.name.empty()) job.name = str(file, "name", 256);
  job.file_path = str(file, "path", 512);
  if (job.name.empty()) job.name = job.file_path;
  const std::size_t slash = job.name.rfind('/');
  if (slash != std::string::npos) job.name.erase(0, slash + 1);
}

// Maps a state word to phase and condition. BUSY, ERROR and unlisted words set only the condition
// and leave the phase as the fresh sample had it, since they do not tell how the job stands.
void phase(std::string_view state, bool has_job, JobState& job) {
  job.condition = PrinterCondition::normal;
  if (state == "IDLE") {
    job.phase = JobPhase::idle;
  } else if (state == "READY") {
    job.phase = JobPhase::idle;
    job.condition = PrinterCondition::ready;
  } else if (state == "BUSY") {
    job.condition = PrinterCondition::busy;
  } else if (state == "PRINTING") {
    job.phase = JobPhase::printing;
  } else if (state == "PAUSED") {
    job.phase = JobPhase::paused;
  } else if (state == "FINISHED") {
    job.phase = JobPhase::completed;
  } else if (state == "STOPPED") {
    job.phase = JobPhase::cancelled;
  } else if (state == "ERROR") {
    job.condition = PrinterCondition::error;
  } else if (state == "ATTENTION") {
    // ATTENTION alone does not prove that a job exists; with one it counts as paused.
    job.phase = has_job ? JobPhase::paused : JobPhase::unknown;
    job.condition = PrinterCondition::attention;
  } else {
    job.condition = PrinterCondition::unknown;
  }
}

PrusaLinkSample fresh_sample(std::uint32_t printer_id, std::uint64_t now_ms) {
  PrusaLinkSample sample;
  sample.printer_id = printer_id;
  sample.connection = tessaline::core::ConnectionState::online;
  sample.updated_at_ms = now_ms;
  sample.job.available = true;
  return sample;
}

// Nozzle and bed, current and target, from one object each.
void temperatures(const cJSON* nozzle, std::string_view nozzle_current,
                  std::string_view nozzle_target, const cJSON* bed, std::string_view bed_current,
                  std::string_view bed_target, JobState& job) {
  // Current values may go below zero, targets may not. A reading outside its range is marked
  // unknown without rejecting the sample.
  job.nozzle_current_known = number(nozzle, nozzle_current, job.nozzle_current_c, -100.0, 600.0);
  job.nozzle_target_known = number(nozzle, nozzle_target, job.nozzle_target_c, 0.0, 600.0);
  job.bed_current_known = number(bed, bed_current, job.bed_current_c, -100.0, 300.0);
  job.bed_target_known = number(bed, bed_target, job.bed_target_c, 0.0, 300.0);
}

constexpr double axis_limit = 100000.0;
constexpr double override_limit = 1000.0;

}  // namespace

bool prusalink_version_text(std::string_view text) {
  if (text == "PrusaLink" || text == "PrusaLink MINI") return true;
  // The prefix has 10 characters, so the size test guards the read of text[10]: "PrusaLink 2"
  // passes, "PrusaLink X" does not.
  return text.size() >= 11 && text.starts_with("PrusaLink ") && text[10] >= '0' && text[10] <= '9';
}

std::optional<PrusaLinkIdentity> parse_prusalink_identity(std::string_view body) {
  const bounded_json::Tree root = parse(body, identity_limit);
  if (!root) return std::nullopt;
  const std::string name = str(root.get(), "text", 128);
  if (!prusalink_version_text(name)) return std::nullopt;
  PrusaLinkIdentity identity;
  identity.api = str(root.get(), "api", 128);
  identity.server = str(root.get(), "server", 128);
  identity.firmware = str(root.get(), "firmware", 128);
  // The firmware text may be missing; these two may not.
  if (identity.api.empty() || identity.server.empty()) return std::nullopt;
  if (str(root.get(), "printer", 128) == "1.4.0") {
    identity.model = "MK4";
  } else if (name == "PrusaLink MINI") {
    identity.model = "MINI";
  }
  return identity;
}

std::optional<PrusaLinkSample> parse_prusalink_v1_status(std::string_view body,
                                                         std::uint32_t printer_id,
                                                         std::uint64_t now_ms) {
  const bounded_json::Tree root = parse(body, body_limit);
  if (!root) return std::nullopt;
  const cJSON* printer = member(root.get(), "printer");
  const std::string state = str(printer, "state", 64);
  // The one printer member this reader insists on.
  if (state.empty()) return std::nullopt;

  PrusaLinkSample sample = fresh_sample(printer_id, now_ms);
  JobState& job = sample.job;
  const cJSON* job_object = member(root.get(), "job");
  // A missing or null job is a normal reply; an array or a text in its place is not.
  if (job_object != nullptr && !cJSON_IsObject(job_object) && !cJSON_IsNull(job_object)) {
    return std::nullopt;
  }
  if (const cJSON* id = member(job_object, "id"); id != nullptr) {
    std::uint32_t value = 0;
    // An unreadable id rejects the reply, because an empty job_id would pass for a printer without
    // a job.
    if (!whole_number(id, value)) return std::nullopt;
    sample.job_id = value;
  }
  // Needs the job id read above, for ATTENTION, and must come before progress(), which tests the
  // phase.
  phase(state, sample.job_id.has_value(), job);

  temperatures(printer, "temp_nozzle", "target_nozzle", printer, "temp_bed", "target_bed", job);
  job.x_known = number(printer, "axis_x", job.x_mm, -axis_limit, axis_limit);
  job.y_known = number(printer, "axis_y", job.y_mm, -axis_limit, axis_limit);
  job.z_known = number(printer, "axis_z", job.z_mm, -axis_limit, axis_limit);
  // Each axis has its own flag; the position as a whole needs all three.
  job.position_known = job.x_known && job.y_known && job.z_known;
  job.speed_known = number(printer, "speed", job.speed_percent, 0.0, override_limit);
  job.flow_known = number(printer, "flow", job.flow_percent, 0.0, override_limit);

  progress(job_object, "progress", "time_printing", "time_remaining", false, job);
  job.normalize();
  return sample;
}

bool apply_prusalink_v1_job(std::string_view body, PrusaLinkSample& sample) {
  const bounded_json::Tree root = parse(body, body_limit);
  if (!root) return false;
  std::uint32_t id = 0;
  // A sample without a job id never matches. This and the file check precede the first write, so a
  // refused reply leaves the sample untouched.
  if (!whole_number(member(root.get(), "id"), id) || sample.job_id != id) return false;
  const cJSON* file = member(root.get(), "file");
  if (!cJSON_IsObject(file)) return false;
  filename(file, sample.job, "display_name");
  sample.thumbnail_ref = str(member(file, "refs"), "thumbnail", 512);
  sample.thumbnail_available = true;
  return true;
}

std::optional<PrusaLinkSample> parse_prusalink_legacy_status(std::string_view printer_body,
                                                             std::string_view job_body,
                                                             std::uint32_t printer_id,
                                                             std::uint64_t now_ms) {
  const bounded_json::Tree printer = parse(printer_body, body_limit);
  const bounded_json::Tree job_root = parse(job_body, body_limit);
  if (!printer || !job_root) return std::nullopt;
  const cJSON* flags = member(member(printer.get(), "state"), "flags");
  const cJSON* job_info = member(job_root.get(), "job");
  const cJSON* progress_info = member(job_root.get(), "progress");
  if (!cJSON_IsObject(flags) || !cJSON_IsObject(job_info) || !cJSON_IsObject(progress_info)) {
    return std::nullopt;
  }

  static constexpr const char* flag_names[] = {"printing",  "paused",     "operational",
                                               "ready",     "finished",   "cancelling",
                                               "error",     "closedOrError"};
  bool any_flag = false;
  for (const char* name : flag_names) {
    const cJSON* value = member(flags, name);
    if (value == nullptr) continue;
    // A listed flag may be absent, but one that is present must be a boolean.
    if (!cJSON_IsBool(value)) return std::nullopt;
    any_flag = true;
  }
  // Presence is noted apart from the text: a link_state that is present but unreadable rejects the
  // reply instead of falling back to the flags.
  const bool has_link_state = member(flags, "link_state") != nullptr;
  std::string state = str(flags, "link_state", 64);
  if (has_link_state && state.empty()) return std::nullopt;
  if (!any_flag && !has_link_state) return std::nullopt;

  PrusaLinkSample sample = fresh_sample(printer_id, now_ms);
  JobState& job = sample.job;

  // Only without link_state do the flags decide, and their order matters since several can be set:
  // paused and printing together give PAUSED, and an error outranks both.
  if (state.empty()) {
    if (flag(flags, "error") || flag(flags, "closedOrError")) {
      state = "ERROR";
    } else if (flag(flags, "paused")) {
      state = "PAUSED";
    } else if (flag(flags, "printing")) {
      state = "PRINTING";
    } else if (flag(flags, "finished")) {
      state = "FINISHED";
    } else if (flag(flags, "cancelling")) {
      state = "STOPPED";
    } else if (flag(flags, "operational") || flag(flags, "ready")) {
      state = "IDLE";
    } else if (member(flags, "printing") == nullptr && member(flags, "operational") == nullptr) {
      // No flag is true here. {"ready": false} alone is rejected, while {"printing": false} goes
      // on with an empty state, which phase() turns into an unknown condition.
      return std::nullopt;
    }
  }
  // This reader takes no job id, so the two flags tell whether a job exists, also when link_state
  // gave the state.
  phase(state, flag(flags, "printing") || flag(flags, "paused"), job);

  const cJSON* temperature = member(printer.get(), "temperature");
  temperatures(member(temperature, "tool0"), "actual", "target", member(temperature, "bed"),
               "actual", "target", job);

  const cJSON* telemetry = member(printer.get(), "telemetry");
  job.x_known = number(telemetry, "axis_x", job.x_mm, -axis_limit, axis_limit);
  job.y_known = number(telemetry, "axis_y", job.y_mm, -axis_limit, axis_limit);
  // The second member is read only when the first fails, so a valid axis_z is not overwritten.
  job.z_known = number(telemetry, "axis_z", job.z_mm, -axis_limit, axis_limit) ||
                number(telemetry, "z-height", job.z_mm, -axis_limit, axis_limit);
  job.speed_known = number(telemetry, "print-speed", job.speed_percent, 0.0, override_limit);

  // Here completion runs from 0 to 1, unlike the percentage of the v1 API.
  progress(progress_info, "completion", "printTime", "printTimeLeft", true, job);

  // The job reply is the last source for the height, so position_known can be settled only after
  // it.
  if (!job.z_known) job.z_known = number(progress_info, "pos_z_mm", job.z_mm, -axis_limit, axis_limit);
  job.position_known = job.x_known && job.y_known && job.z_known;
  if (!job.speed_known) {
    job.speed_known = number(progress_info, "printSpeed", job.speed_percent, 0.0, override_limit);
  }
  job.flow_known = number(progress_info, "flow_factor", job.flow_percent, 0.0, override_limit);

  // Comes after phase() because an idle job gets no name.
  filename(member(job_info, "file"), job, "display");
  job.normalize();
  return sample;
}

}  // namespace tessaline::platform
