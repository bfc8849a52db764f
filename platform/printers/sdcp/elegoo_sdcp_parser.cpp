/*
 * Folds a stream of SDCP JSON messages into one running snapshot. ingest() checks that a message
 * belongs to the expected mainboard, takes the identity from Attributes and hands Status to
 * apply_status(), which merges machine code, job fields and temperatures and ends in
 * update_phase(). A fault is never cleared, so every later message is rejected. Readers go through
 * ready() and snapshot_into(), which apply freshness and the completion hold to a copy and leave
 * the parser unchanged. All times must come from one clock, since ages are found by comparing
 * them.
 */
#include "platform/printers/sdcp/elegoo_sdcp_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/text/ascii_text.h"
#include "platform/json/json_read.h"
#include "platform/printers/sdcp/sdcp_message.h"

namespace tessaline::platform {
namespace {

using core::clear_job;
using core::JobPhase;
using core::JobState;
using core::PrinterActivity;
using core::PrinterCondition;

// The largest signed 32-bit value, so a code that passes the check fits the status fields, where
// -1 stays free to mean "no code".
constexpr std::uint32_t max_code = 2147483647;
constexpr double max_ticks_s = 31536000.0;  // a year of printing
constexpr float min_temperature_c = -40.0f;
constexpr std::string_view status_topic = "sdcp/status/";
constexpr std::string_view attributes_topic = "sdcp/attributes/";

// A finite number from 0 to the maximum sets the value and its flag; any
// other value of a present member clears both. An absent member is left.
void metric(const cJSON* object, std::string_view name, float& value, bool& known, double maximum) {
  const cJSON* item = member(object, name);
  if (item == nullptr) return;
  const std::optional<double> number = number_between(item, 0.0, maximum);
  value = number ? static_cast<float>(*number) : 0.0f;
  known = number.has_value();
}

// Works on an item the caller has already found. The floor is -40 instead of the 0 used by
// metric(), so readings below freezing count.
void reading(const cJSON* item, float& value, bool& known, double maximum) {
  const std::optional<double> number = number_between(item, min_temperature_c, maximum);
  value = number ? static_cast<float>(*number) : 0.0f;
  known = number.has_value();
}

// An absent member keeps the last reading, because a status message may carry only some of the
// telemetry.
void scalar(const cJSON* item, float& value, bool& known, double maximum) {
  if (item != nullptr) reading(item, value, known, maximum);
}

// The current member may be a number or a [target, current] pair; a target
// member of its own overrides the pair's target.
void temperature(const cJSON* status, std::string_view current_name, std::string_view target_name, double maximum,
                 float& current, bool& current_known, float& target, bool& target_known) {
  const cJSON* item = member(status, current_name);
  if (cJSON_IsArray(item)) {
    // [210, 205] sets target 210 and current 205. The child links are followed only once the size
    // is known to be two; an array of another size clears both readings.
    if (cJSON_GetArraySize(item) == 2) {
      reading(item->child, target, target_known, maximum);
      reading(item->child->next, current, current_known, maximum);
    } else {
      current = target = 0.0f;
      current_known = target_known = false;
    }
  } else if (item != nullptr) {
    reading(item, current, current_known, maximum);
  }
  scalar(member(status, target_name), target, target_known, maximum);
}

// Codes that can reveal a new print in apply_print_info(). Left out are 2 to 4, the paused codes 5
// and 6, and 7, 8, 9 and 14, which stand for a cancelled, completed or failed job.
bool active_print_code(std::int32_t code) {
  return code == 0 || code == 1 || (code >= 10 && code <= 13) || (code >= 15 && code <= 22);
}

// The topic's suffix names the printer; its prefix must fit the message.
SdcpFault check_topic(const cJSON* holder, std::string_view mainboard, bool has_status, bool has_attributes) {
  const cJSON* item = member(holder, "Topic");
  if (item == nullptr) return SdcpFault::none;
  const std::optional<std::string> topic = present_text(item, 96);
  if (!topic) return SdcpFault::malformed;
  if (topic->empty()) return SdcpFault::none;
  // For "sdcp/status/abc" the prefix is "sdcp/status/" and the suffix "abc". A prefix cannot match
  // both topics, so a message with both Status and Attributes passes only if its topic is absent
  // or empty.
  const std::size_t slash = topic->rfind('/');
  if (slash == std::string::npos) return SdcpFault::foreign;
  if (core::ascii_lowered(std::string_view(*topic).substr(slash + 1)) != mainboard) return SdcpFault::foreign;
  const std::string_view prefix = std::string_view(*topic).substr(0, slash + 1);
  if (has_status && prefix != status_topic) return SdcpFault::malformed;
  if (has_attributes && prefix != attributes_topic) return SdcpFault::malformed;
  return SdcpFault::none;
}

}  // namespace

// The id is kept in lower case and incoming ids are lowered before each comparison. An invalid one
// sets the fault at once, so ingest() accepts nothing.
ElegooSdcpParser::ElegooSdcpParser(std::uint32_t printer_index, std::string_view mainboard_id)
    : mainboard_(core::ascii_lowered(mainboard_id)) {
  snapshot_.printer_id = printer_index;
  snapshot_.connection = core::ConnectionState::connecting;
  if (!elegoo_sdcp_valid_mainboard_id(mainboard_)) fault_ = SdcpFault::invalid_mainboard;
}

// Keeps the first fault, so the cause recorded by a deeper step survives a more general one
// reported by its caller.
SdcpIngest ElegooSdcpParser::reject(SdcpFault fault) {
  if (fault_ == SdcpFault::none) fault_ = fault;
  return SdcpIngest::rejected;
}

// Sets the fault directly instead of through reject(). When ingest() passes in an identity with
// another board's serial, the fault becomes foreign, and the malformed that ingest() then reports
// does not replace it.
bool ElegooSdcpParser::seed_identity(const ElegooIdentity& identity) {
  if (identity.model.empty() || identity.model.size() > 80 || !elegoo_sdcp_valid_mainboard_id(identity.serial)) {
    fault_ = SdcpFault::malformed;
    return false;
  }
  if (core::ascii_lowered(identity.serial) != mainboard_) {
    fault_ = SdcpFault::foreign;
    return false;
  }
  identity_ = identity;
  identity_.serial = mainboard_;
  identity_seen_ = true;
  return true;
}

SdcpIngest ElegooSdcpParser::ingest(std::string_view text, std::uint64_t now_ms) {
  if (fault_ != SdcpFault::none) return SdcpIngest::rejected;
  const core::JsonTree root = sdcp::decode(text);
  if (!root) return reject(SdcpFault::malformed);
  // Must be cleared before any step that may call reset_job(), or the reset of an earlier message
  // would block this one's.
  reset_in_message_ = false;

  const cJSON* data = member(root.get(), "Data");
  const cJSON* root_status = member(root.get(), "Status");
  const cJSON* root_attributes = member(root.get(), "Attributes");
  const cJSON* data_status = member(data, "Status");
  const cJSON* data_attributes = member(data, "Attributes");
  // Either section may sit at the root or inside "Data". Both places at once would leave it
  // unclear which to believe, so the message is refused.
  if ((root_status != nullptr && data_status != nullptr) ||
      (root_attributes != nullptr && data_attributes != nullptr)) {
    return reject(SdcpFault::malformed);
  }
  const cJSON* status = root_status != nullptr ? root_status : data_status;
  const cJSON* attributes = root_attributes != nullptr ? root_attributes : data_attributes;

  // One level that names another board is enough to refuse the message; levels without the member
  // are skipped.
  for (const cJSON* holder : {static_cast<const cJSON*>(root.get()), data, status, attributes}) {
    const cJSON* id = member(holder, "MainboardID");
    if (id == nullptr) continue;
    const std::optional<std::string> value = present_text(id, 32);
    if (!value || core::ascii_lowered(*value) != mainboard_) return reject(SdcpFault::foreign);
  }
  for (const cJSON* holder : {static_cast<const cJSON*>(root.get()), data}) {
    const SdcpFault topic = check_topic(holder, mainboard_, status != nullptr, attributes != nullptr);
    if (topic != SdcpFault::none) return reject(topic);
  }

  // Identity comes before status, so a message whose attributes are refused never gets to change
  // the job.
  if (attributes != nullptr) {
    ElegooIdentity decoded;
    if (!sdcp_decode_identity(attributes, decoded, {}) || !seed_identity(decoded)) {
      return reject(SdcpFault::malformed);
    }
    if (status == nullptr) return SdcpIngest::identity;
  }
  // An empty status does not renew the freshness times, so it cannot keep a printer ready.
  if (!cJSON_IsObject(status) || status->child == nullptr) return SdcpIngest::nothing;
  return apply_status(status, now_ms);
}

// Writes straight into the snapshot, so a rejection halfway leaves the earlier changes in place.
// They do not reach readers as a live job, because the fault makes ready() false.
SdcpIngest ElegooSdcpParser::apply_status(const cJSON* status, std::uint64_t now_ms) {
  JobState& job = snapshot_.job;
  // A machine status taken at 1000 ends its job when the next status arrives at 11000 or later.
  // This runs before the previous codes are read, so a printer back from a long gap is not
  // compared with its old state.
  if (machine_status_seen_ && now_ms >= machine_status_at_ms_ + fresh_ms) {
    reset_job(false);
    machine_status_ = -1;
    machine_status_seen_ = false;
  }
  // Both codes are saved before anything below changes them; reset_job() sets print_status_ to -1,
  // which would hide that the last print had ended.
  const std::int32_t previous_machine = machine_status_;
  const std::int32_t previous_print = print_status_;
  bool content = false;

  if (const cJSON* current = member(status, "CurrentStatus"); current != nullptr) {
    // Anything but an array counts as zero elements and is rejected with the empty and overlong
    // ones.
    const int count = cJSON_IsArray(current) ? cJSON_GetArraySize(current) : 0;
    if (count < 1 || count > 8) return reject(SdcpFault::malformed);
    // Every element is checked before one is chosen, so the casts below stay in range.
    for (const cJSON* element = current->child; element != nullptr; element = element->next) {
      if (!whole_number_up_to(element, max_code)) return reject(SdcpFault::malformed);
    }
    // [2, n]: the printer is busy with n; otherwise the first code says it.
    auto chosen = static_cast<std::int32_t>(current->child->valuedouble);
    // [2, 1] gives 1, while [1, 2] stays 1 and a lone [2] stays 2, which update_phase() reports as
    // busy.
    if (chosen == 2 && current->child->next != nullptr) {
      chosen = static_cast<std::int32_t>(current->child->next->valuedouble);
    }
    // Going from idle to printing starts a new job. The reset has to precede "PrintInfo", or it
    // would wipe the new job's fields.
    if (previous_machine == 0 && chosen == 1) reset_job(false);
    machine_status_ = chosen;
    machine_status_seen_ = true;
    machine_status_at_ms_ = now_ms;
    content = true;
  }

  if (const cJSON* info = member(status, "PrintInfo"); info != nullptr) {
    if (cJSON_IsNull(info)) {
      // On an idle printer a null is ignored, so the finished job's details and its code 9 remain
      // for the completion hold.
      if (machine_status_ != 0) {
        clear_job(job);
        task_id_.clear();
        print_status_ = -1;
        total_ticks_known_ = false;
        content = true;
      }
    } else if (cJSON_IsObject(info)) {
      // The call stands left of the || so that it runs even when content is already true.
      content = apply_print_info(info, previous_print) || content;
    } else {
      return reject(SdcpFault::malformed);
    }
  }

  // Readings are merged after the job steps, so no clear_job() in this message runs after them.
  temperature(status, "TempOfNozzle", "TempTargetNozzle", 500.0, job.nozzle_current_c, job.nozzle_current_known,
              job.nozzle_target_c, job.nozzle_target_known);
  temperature(status, "TempOfHotbed", "TempTargetHotbed", 200.0, job.bed_current_c, job.bed_current_known,
              job.bed_target_c, job.bed_target_known);
  scalar(member(status, "TempOfBox"), job.chamber_current_c, job.chamber_current_known, 150.0);
  if (const cJSON* fan = member(status, "CurrentFanSpeed"); fan != nullptr) {
    if (cJSON_IsNull(fan)) {
      job.fan_percent = 0.0f;
      job.fan_known = false;
    } else {
      metric(fan, "ModelFan", job.fan_percent, job.fan_known, 100.0);
    }
  }

  // Presence is enough, even with an unusable value. A message with neither job content nor one of
  // these members leaves the freshness times alone.
  bool readings = false;
  for (const char* name :
       {"TempOfNozzle", "TempTargetNozzle", "TempOfHotbed", "TempTargetHotbed", "TempOfBox", "CurrentFanSpeed"}) {
    readings = readings || member(status, name) != nullptr;
  }
  if (!content && !readings) return SdcpIngest::nothing;

  // The nozzle readings are mirrored into a single toolhead, after the merge so that both places
  // agree.
  job.toolhead_count = 1;
  job.active_toolhead = 0;
  core::ToolheadState& tool = job.toolheads[0];
  tool.present = true;
  tool.active = true;
  tool.current_c = job.nozzle_current_c;
  tool.target_c = job.nozzle_target_c;
  tool.current_known = job.nozzle_current_known;
  tool.target_known = job.nozzle_target_known;
  // Needs the merged machine code, print code and progress, so it comes after all of them.
  update_phase(now_ms);
  status_seen_ = true;
  // Telemetry alone renews this time but not machine_status_at_ms_, and ready() needs both to be
  // fresh.
  status_at_ms_ = now_ms;
  snapshot_.updated_at_ms = now_ms;
  return SdcpIngest::status;
}

// Steps through "PrintInfo"; true when it carried job content.
bool ElegooSdcpParser::apply_print_info(const cJSON* info, std::int32_t previous_print_status) {
  JobState& job = snapshot_.job;
  bool content = false;
  for (const char* name : {"TaskId", "Filename", "Progress", "CurrentTicks", "TotalTicks", "CurrentLayer",
                           "TotalLayer", "PrintSpeedPct", "Status"}) {
    content = content || member(info, name) != nullptr;
  }

  if (const cJSON* item = member(info, "TaskId"); item != nullptr) {
    const std::optional<std::string> task = present_text(item, 128);
    // Only a change between two non-empty ids means a new job; learning the first id does not
    // reset. The reset clears task_id_, so the new id is stored after it.
    if (task && !task->empty() && !task_id_.empty() && *task != task_id_) reset_job(false);
    if (task) {
      task_id_ = *task;
    } else if (cJSON_IsNull(item)) {
      task_id_.clear();
    }
  }
  if (const cJSON* item = member(info, "Status"); item != nullptr) {
    const std::optional<std::uint32_t> code = whole_number_up_to(item, max_code);
    const std::int32_t print = code ? static_cast<std::int32_t>(*code) : -1;
    // Uses the code saved by the caller. Going from 9 to 10 under the same task id thus starts a
    // new generation, without which the second print could not get a completion hold.
    const bool ended_before = previous_print_status == 8 || previous_print_status == 9 || previous_print_status == 14;
    // A new print after a finished, cancelled or failed one keeps its task id.
    if (active_print_code(print) && ended_before && machine_status_ == 1) reset_job(true);
    // Stored after the possible reset, which would otherwise overwrite the new code with -1.
    print_status_ = print;
  }
  if (const cJSON* item = member(info, "Filename"); item != nullptr) {
    job.name = text(item, 256);
    job.file_path = job.name;
  }
  metric(info, "Progress", job.progress_percent, job.progress_known, 100.0);
  // Layers have no known flag: an unusable number becomes 0, and the limit of 65535 lets the
  // 16-bit cast keep the value.
  for (const auto& [name, layer] : {std::pair<const char*, std::uint16_t*>{"CurrentLayer", &job.current_layer},
                                    std::pair<const char*, std::uint16_t*>{"TotalLayer", &job.total_layers}}) {
    const cJSON* item = member(info, name);
    if (item == nullptr) continue;
    const std::optional<std::uint32_t> value = whole_number_up_to(item, 65535);
    *layer = static_cast<std::uint16_t>(value.value_or(0));
  }
  if (const cJSON* item = member(info, "CurrentTicks"); item != nullptr) {
    const std::optional<double> ticks = number_between(item, 0.0, max_ticks_s);
    job.elapsed_seconds = ticks ? static_cast<std::uint32_t>(*ticks) : 0;
    job.elapsed_known = ticks.has_value();
  }
  if (const cJSON* item = member(info, "TotalTicks"); item != nullptr) {
    const std::optional<double> ticks = number_between(item, 0.0, max_ticks_s);
    // The total is kept across messages, so a later one with only "CurrentTicks" can still update
    // the remaining time. A total of 0 counts as unknown.
    if (ticks) total_ticks_ = *ticks;
    total_ticks_known_ = ticks && *ticks > 0.0;
  }
  // With a total of 3600 and 900 elapsed, 2700 seconds are left. At 3700 elapsed the difference is
  // negative, so the remaining time becomes unknown rather than wrapping round.
  if (job.elapsed_known && total_ticks_known_) {
    const double left = total_ticks_ - static_cast<double>(job.elapsed_seconds);
    job.remaining_known = left >= 0.0;
    job.remaining_seconds = left > 0.0 ? static_cast<std::uint32_t>(left) : 0;
  } else {
    job.remaining_known = false;
    job.remaining_seconds = 0;
  }
  metric(info, "PrintSpeedPct", job.speed_percent, job.speed_known, 1000.0);
  return content;
}

// Starts a new job generation and drops the old job's codes, total and hold. Two triggers can meet
// in one message, such as idle to printing together with code 9 to 10; the second call does
// nothing, so the generation moves once and fields already read survive.
void ElegooSdcpParser::reset_job(bool keep_task) {
  if (reset_in_message_) return;
  reset_in_message_ = true;
  // Generations start at 1, so a completed_generation_ of 0 matches no job. The wrap restores that
  // starting state.
  if (job_generation_ == std::numeric_limits<std::uint64_t>::max()) {
    job_generation_ = 1;
    completed_generation_ = 0;
  } else {
    ++job_generation_;
  }
  clear_job(snapshot_.job);
  if (!keep_task) task_id_.clear();
  print_status_ = -1;
  total_ticks_known_ = false;
  hold_until_ms_ = 0;
  // With the phase unknown, update_phase() cannot mistake the old job's running phase for the new
  // one's.
  snapshot_.job.phase = JobPhase::unknown;
  snapshot_.job.activity = PrinterActivity::none;
}

// Grants one hold per generation. If the first completion comes at 5000 the hold ends at 7500, and
// a repeat at 6000 does not extend it.
void ElegooSdcpParser::start_completion_hold(std::uint64_t now_ms) {
  if (job_generation_ == completed_generation_) return;
  completed_generation_ = job_generation_;
  hold_until_ms_ = now_ms + completion_hold_ms;
}

// Derives the phase anew on each status: machine code 0 is idle, 1 lets the print code decide, and
// any other is busy. The old phase is read first because the idle branch needs it.
void ElegooSdcpParser::update_phase(std::uint64_t now_ms) {
  JobState& job = snapshot_.job;
  const JobPhase before = job.phase;
  job.kind = core::JobKind::print;
  job.activity = PrinterActivity::none;
  job.condition = PrinterCondition::normal;

  if (machine_status_ == 0) {
    const bool was_running =
        before == JobPhase::preparing || before == JobPhase::printing || before == JobPhase::paused;
    // Catches a job that went from running to idle with code 9 and was never seen as completed.
    if (was_running && print_status_ == 9) start_completion_hold(now_ms);
    job.phase = JobPhase::idle;
    job.activity = PrinterActivity::standby;
    return;
  }
  job.phase = JobPhase::unknown;
  if (machine_status_ != 1) {
    job.condition = PrinterCondition::busy;
    return;
  }
  const auto set = [&job](JobPhase phase, PrinterActivity activity) {
    job.phase = phase;
    job.activity = activity;
  };
  switch (print_status_) {
    case 0: case 10: case 11: case 18:
      set(JobPhase::preparing, PrinterActivity::preparing);
      break;
    case 1: case 21:
      set(JobPhase::preparing, PrinterActivity::homing);
      break;
    case 5: case 6:
      set(JobPhase::paused, PrinterActivity::paused);
      break;
    case 7: case 8:
      set(JobPhase::cancelled, PrinterActivity::cancelled);
      break;
    // The last progress received may be short of 100, so the finished figures are set here.
    case 9:
      set(JobPhase::completed, PrinterActivity::completed);
      job.progress_percent = 100.0f;
      job.progress_known = true;
      job.remaining_seconds = 0;
      job.remaining_known = true;
      start_completion_hold(now_ms);
      break;
    case 12: case 13:
      set(JobPhase::printing, PrinterActivity::printing);
      // Full progress starts the hold early, so a printer that soon goes idle without sending 9
      // still shows a completed job. A 9 that follows does not restart it.
      if (job.progress_known && job.progress_percent == 100.0f) start_completion_hold(now_ms);
      break;
    case 14:
      set(JobPhase::failed, PrinterActivity::failed);
      job.condition = PrinterCondition::error;
      break;
    case 15: case 19:
      set(JobPhase::preparing, PrinterActivity::bed_leveling);
      break;
    case 16: case 20:
      set(JobPhase::preparing, PrinterActivity::nozzle_heating);
      break;
    case 17: case 22:
      set(JobPhase::preparing, PrinterActivity::calibrating);
      job.kind = core::JobKind::calibration;
      break;
    default:  // 2, 3, 4 and anything unknown: busy with something else
      job.condition = PrinterCondition::busy;
      break;
  }
}

bool ElegooSdcpParser::ready(std::uint64_t now_ms) const {
  // The first comparison keeps the unsigned subtraction from wrapping when a stored time lies
  // ahead of now_ms. An age of 9999 is fresh, 10000 is not.
  const auto fresh = [now_ms](std::uint64_t at) { return now_ms >= at && now_ms - at < fresh_ms; };
  return fault_ == SdcpFault::none && identity_seen_ && machine_status_seen_ && status_seen_ &&
         fresh(status_at_ms_) && fresh(machine_status_at_ms_);
}

// Adjusts only the copy, so the same state can read as completed, idle or offline depending on
// now_ms alone.
void ElegooSdcpParser::snapshot_into(core::PrinterSnapshot& out, std::uint64_t now_ms) const {
  out.printer_id = snapshot_.printer_id;
  out.connection = snapshot_.connection;
  out.message = snapshot_.message;
  out.job = snapshot_.job;
  out.updated_at_ms = snapshot_.updated_at_ms;
  JobState& job = out.job;
  job.technology = core::PrinterTechnology::fdm;
  if (!ready(now_ms)) {
    out.connection = core::ConnectionState::offline;
    job.available = false;
    clear_job(job);
  } else {
    out.connection = core::ConnectionState::online;
    job.available = true;
    if (job.phase == JobPhase::idle) {
      // With a hold until 7500, an idle printer shows the completed job at 7499 and standby from
      // 7500.
      if (now_ms < hold_until_ms_) {
        // The job just completed: shown a moment longer before Standby.
        job.phase = JobPhase::completed;
        job.activity = PrinterActivity::completed;
        job.progress_percent = 100.0f;
        job.progress_known = true;
        job.remaining_seconds = 0;
        job.remaining_known = true;
      } else {
        clear_job(job);
      }
    }
  }
  // Comes last so that it sees the job after the changes above.
  job.normalize();
}

}  // namespace tessaline::platform
