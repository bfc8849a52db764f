/*
 * Reads OctoPrint's JSON bodies into an identity or a printer sample, keeping no state between
 * calls. Both public functions parse under the same size, depth and node limits and look up
 * members in the resulting tree. For a status, the structure is checked first, then whether the
 * printer is online, and only then are phase, temperatures, file and progress filled in. A broken
 * structure loses the whole reply, while a number that is unusable merely leaves its known flag
 * unset.
 */
#include "platform/printers/octoprint/octoprint_status.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <string>

#include "core/model/printer_enums.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {
namespace {

using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::PrinterCondition;

// The same number as OctoPrintClient::body_cap; if only one of them is raised, the smaller still
// decides.
constexpr std::size_t reply_limit = 32768;
constexpr std::uint32_t depth_limit = 20;
// No reply of this size holds more nodes than bytes; the limit only bounds
// the uniqueness walk by the same number.
constexpr std::uint32_t node_limit = static_cast<std::uint32_t>(reply_limit);

bounded_json::Tree parse(std::string_view body) {
  return bounded_json::parse_unique_members(body, reply_limit, depth_limit, node_limit);
}

std::optional<std::string> text_of(const cJSON* object, std::string_view key, std::size_t max_bytes) {
  return present_text(member(object, key), max_bytes);
}

// An absent flag reads as false, because cJSON_IsTrue is false for a null item.
bool flag(const cJSON* flags, std::string_view key) { return cJSON_IsTrue(member(flags, key)); }

// Connection states in which OctoPrint has no printer to talk to.
bool offline_state(const std::optional<std::string>& text) {
  // The comparison is exact, so a longer text that merely begins with "Offline" does not match
  // here and is left to the operational and closedOrError flags.
  if (!text) return false;
  return *text == "Closed" || *text == "Offline" || *text == "Connecting" || *text == "Offline after error" ||
         *text == "Detecting serial connection";
}

// Two rules in two passes: a listed flag that is present must be a boolean, and three of them must
// be present. A reply without "pausing" passes, one with "pausing" set to 1 fails, and so does one
// without "paused".
bool flags_valid(const cJSON* flags) {
  for (const char* key : {"operational", "printing", "paused", "error", "closedOrError", "ready", "pausing",
                          "resuming", "cancelling", "finishing"}) {
    const cJSON* value = member(flags, key);
    if (value != nullptr && !cJSON_IsBool(value)) return false;
  }
  for (const char* key : {"operational", "printing", "paused"}) {
    if (member(flags, key) == nullptr) return false;
  }
  return true;
}

// The first rule that matches decides; all texts compare exactly.
void phase(const cJSON* flags, const std::string& state, const std::string& job_state, JobState& job) {
  // Order matters because several flags can be true at once: printing with pausing gives paused,
  // and printing with cancelling gives cancelled. Idle survives only when no rule matches and the
  // job state is exactly "Operational" or "Ready"; any other text, such as "Starting", ends as
  // unknown. The printer's own state text is consulted for "Error" alone.
  job.phase = JobPhase::idle;
  if (flag(flags, "error") || job_state == "Error" || state == "Error") {
    job.phase = JobPhase::failed;
    job.condition = PrinterCondition::error;
  } else if (flag(flags, "cancelling") || job_state == "Cancelling") {
    job.phase = JobPhase::cancelled;
  } else if (flag(flags, "paused") || flag(flags, "pausing") || job_state == "Paused" || job_state == "Pausing") {
    job.phase = JobPhase::paused;
  } else if (flag(flags, "resuming") || job_state == "Resuming") {
    job.phase = JobPhase::preparing;
  } else if (flag(flags, "printing") || flag(flags, "finishing") || job_state == "Printing" ||
             job_state == "Finishing") {
    job.phase = JobPhase::printing;
  } else if (job_state != "Operational" && job_state != "Ready") {
    job.phase = JobPhase::unknown;
  }
}

// When the value is not a number in range, both outputs keep what they had, so one odd reading
// does not cost the whole sample.
void reading(const cJSON* object, std::string_view key, double low, float& value, bool& known) {
  if (const auto number = number_between(member(object, key), low, 1000.0)) {
    value = static_cast<float>(*number);
    known = true;
  }
}

// False when a tool entry is neither an object nor null.
bool temperatures(const cJSON* temperature, JobState& job) {
  for (std::size_t i = 0; i < tessaline::core::max_toolheads; ++i) {
    const cJSON* tool = member(temperature, "tool" + std::to_string(i));
    if (tool == nullptr || cJSON_IsNull(tool)) continue;
    if (!cJSON_IsObject(tool)) return false;
    tessaline::core::ToolheadState& head = job.toolheads[i];
    head.present = true;
    // The count is the highest tool index seen plus one, not the number of tools: tool0 and tool2
    // without tool1 give 3, and the entry between them is not marked present.
    job.toolhead_count = static_cast<std::uint8_t>(i + 1);
    reading(tool, "actual", -100.0, head.current_c, head.current_known);
    reading(tool, "target", 0.0, head.target_c, head.target_known);
  }
  // The nozzle fields mirror tool0, whichever tool is in use, and stay untouched when tool0 is
  // missing.
  const tessaline::core::ToolheadState& first = job.toolheads[0];
  if (first.present) {
    job.nozzle_current_c = first.current_c;
    job.nozzle_target_c = first.target_c;
    job.nozzle_current_known = first.current_known;
    job.nozzle_target_known = first.target_known;
  }
  // A count of 1 can only come from tool0, so index 0 is right. With a higher count no tool is
  // marked active here.
  if (job.toolhead_count == 1) {
    job.toolheads[0].active = true;
    job.active_toolhead = 0;
  }
  const cJSON* bed = member(temperature, "bed");
  reading(bed, "actual", -100.0, job.bed_current_c, job.bed_current_known);
  reading(bed, "target", 0.0, job.bed_target_c, job.bed_target_known);
  reading(member(temperature, "chamber"), "actual", -100.0, job.chamber_current_c, job.chamber_current_known);
  return true;
}

// Only files OctoPrint itself stores or prints from its SD card are jobs.
void file(const cJSON* job_object, JobState& job) {
  const cJSON* file = member(job_object, "file");
  // The display name is preferred for showing, while the path is preferred as the reference; both
  // fall back to "name".
  std::string name = text_of(file, "display", 256).value_or(text_of(file, "name", 256).value_or(std::string()));
  std::string reference = text_of(file, "path", 512).value_or(text_of(file, "name", 256).value_or(std::string()));
  const std::string origin = text_of(file, "origin", 16).value_or(std::string());
  // Any other origin leaves file_path empty, which the caller takes as no job. The prefix, as in
  // "local:parts/a.gcode" against "sdcard:parts/a.gcode", keeps equal paths in the two stores
  // apart when the client compares files between polls.
  if (origin == "local" || origin == "sdcard") {
    job.name = std::move(name);
    job.file_path = origin + ":" + reference;
  }
}

// The upper bound is the largest 32-bit unsigned value, so the cast cannot overflow. Fractions are
// cut: 12.9 becomes 12.
void seconds(const cJSON* progress, std::string_view key, std::uint32_t& value, bool& known) {
  if (const auto number = number_between(member(progress, key), 0.0, 4294967295.0)) {
    value = static_cast<std::uint32_t>(std::floor(*number));
    known = true;
  }
}

}  // namespace

bool octoprint_identity(std::string_view body, PrusaLinkIdentity* identity) {
  const bounded_json::Tree root = parse(body);
  if (!root) return false;
  const auto api = text_of(root.get(), "api", 32);
  const auto server = text_of(root.get(), "server", 64);
  const auto text = text_of(root.get(), "text", 128);
  // The prefix with its space is 10 bytes long, so a text of 10 bytes has no version after it:
  // "OctoPrint " fails and "OctoPrint 1" passes.
  if (api != "0.1" || !server || server->empty() || !text || !text->starts_with("OctoPrint ") ||
      text->size() <= 10) {
    return false;
  }
  // A null pointer asks for the check alone. After a false result the caller's identity is
  // unchanged, as it is written only once all tests have passed.
  if (identity != nullptr) {
    identity->api = *api;
    identity->server = *server;
    identity->firmware.clear();
    identity->model = "OctoPrint";
  }
  return true;
}

std::optional<PrusaLinkSample> parse_octoprint_status(std::string_view printer_body, std::string_view job_body,
                                                      std::uint32_t printer_id, std::uint64_t now_ms) {
  const bounded_json::Tree printer = parse(printer_body);
  const bounded_json::Tree job_reply = parse(job_body);
  if (!printer || !job_reply) return std::nullopt;
  const cJSON* state = member(printer.get(), "state");
  const cJSON* flags = member(state, "flags");
  const std::optional<std::string> state_text = text_of(state, "text", 128);
  const std::optional<std::string> job_state_text = text_of(job_reply.get(), "state", 128);
  const cJSON* job_object = member(job_reply.get(), "job");
  const cJSON* progress = member(job_reply.get(), "progress");
  // Missing members fail here as well, since cJSON_IsObject is false for a null item; the texts
  // can be dereferenced after this point.
  if (!cJSON_IsObject(flags) || !cJSON_IsObject(job_object) || !cJSON_IsObject(progress) || !state_text ||
      !job_state_text || !flags_valid(flags)) {
    return std::nullopt;
  }

  PrusaLinkSample sample;
  sample.printer_id = printer_id;
  sample.updated_at_ms = now_ms;
  JobState& job = sample.job;
  // One sign is enough: an operational flag of true with a job state of "Connecting" is still
  // offline. The result is a sample rather than nothing, so that the client can tell
  // PrinterOffline from BadResponse.
  if (!flag(flags, "operational") || flag(flags, "closedOrError") || offline_state(state_text) ||
      offline_state(job_state_text)) {
    sample.connection = tessaline::core::ConnectionState::offline;
    job.available = false;
    return sample;
  }
  sample.connection = tessaline::core::ConnectionState::online;
  job.available = true;
  phase(flags, *state_text, *job_state_text, job);

  const cJSON* temperature = member(printer.get(), "temperature");
  // A reply without temperatures is accepted, but one whose "temperature" or tool entry has the
  // wrong type is dropped whole, even though the phase has been read by then.
  if (temperature != nullptr && (!cJSON_IsObject(temperature) || !temperatures(temperature, job))) {
    return std::nullopt;
  }

  file(job_object, job);
  if (const auto completion = number_between(member(progress, "completion"), 0.0, 100.0)) {
    job.progress_percent = static_cast<float>(*completion);
    job.progress_known = true;
  }
  seconds(progress, "printTime", job.elapsed_seconds, job.elapsed_known);
  seconds(progress, "printTimeLeft", job.remaining_seconds, job.remaining_known);
  // Without a file, progress and times describe no job. Only the known flags are cleared, so the
  // numbers beside them must not be read without checking those flags.
  if (job.file_path.empty()) {
    job.name.clear();
    job.progress_known = false;
    job.elapsed_known = false;
    job.remaining_known = false;
  }
  // For the idle case OctoPrintClient::poll() calls normalize() itself, after its smoothing.
  if (job.phase != JobPhase::idle) job.normalize();
  return sample;
}

}  // namespace tessaline::platform
