/*
 * Folds full status replies and numbered pushes into one snapshot of the printer. `configure`
 * comes first, as it resets everything and sets the serial that messages are compared with; after
 * it, a full status must be applied before pushes are accepted. `apply` builds a working copy and
 * commits it at the end, so a rejected message leaves the shown job as it was. `snapshot_into`
 * reads that state, marks values that went stale as unknown and keeps an ended job on view for a
 * while after the printer turns idle.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_reducer.h"

#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_machine.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"

namespace tessaline::platform {
namespace {

using core::clear_job;
using core::JobPhase;
using core::JobState;
using core::PrinterSnapshot;

// Lists the groups `apply` reads from a status. A group read there but left out here would be lost
// whenever a push carried it alone.
constexpr std::array<std::string_view, 7> status_groups{
    "machine_status", "print_status", "extruder", "heater_bed", "ztemperature_sensor", "fans", "gcode_move_inf"};

bool has(const cJSON* object, std::string_view key) { return member(object, key) != nullptr; }

// Paused counts as running, so that resuming a print does not look like the start of another job.
bool job_running(JobPhase phase) {
  return phase == JobPhase::preparing || phase == JobPhase::printing || phase == JobPhase::paused;
}

bool job_ended(JobPhase phase) {
  return phase == JobPhase::completed || phase == JobPhase::failed || phase == JobPhase::cancelled;
}

// Compares enumerator order, so it holds only while JobPhase keeps the job phases together between
// preparing and cancelled.
bool job_phase(JobPhase phase) { return phase >= JobPhase::preparing && phase <= JobPhase::cancelled; }

// A member that is a finite number in [low, high] is stored as known
// (converted to the field's type: whole seconds drop their fraction); one
// that is present but out of range or not a number is stored as 0, unknown;
// a missing one is cleared only when `clear` is set.
template <typename Field>
void sample(const cJSON* object, std::string_view key, Field& out, bool& known, double low, double high,
            bool clear) {
  const cJSON* item = member(object, key);
  if (item == nullptr) {
    if (clear) {
      out = Field{};
      known = false;
    }
    return;
  }
  const std::optional<double> value = number_between(item, low, high);
  out = value ? static_cast<Field>(*value) : Field{};
  known = value.has_value();
}

// Whole seconds from 0 to 4294967295.
void seconds(const cJSON* object, std::string_view key, std::uint32_t& out, bool& known, bool clear) {
  sample(object, key, out, known, 0.0, 4294967295.0, clear);
}

// A whole number below 65536 (a status word or a layer count).
std::optional<std::uint16_t> small_integer(const cJSON* item) {
  const std::optional<std::uint32_t> value = whole_number_up_to(item, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The task id a print_status names: its text, or a number's decimal digits.
std::string task_id_of(const cJSON* item) {
  // Any other kind of value gives an empty id, which `apply` does not take as a sign of a new job.
  if (cJSON_IsString(item)) return text(item, 96);
  std::uint32_t number = 0;
  return whole_number(item, number) ? std::to_string(number) : std::string();
}

// Stale groups lose their known flags: a value nobody repeated for that long
// may no longer hold.
bool stale(std::uint64_t stamped_at, std::uint64_t now) {
  // A stamp later than `now` counts as stale too, and testing it first keeps the unsigned
  // subtraction from wrapping. An age of exactly the limit is still fresh.
  return stamped_at > now || now - stamped_at > elegoo_cc2_fresh_ms;
}

}  // namespace

// Both start as the not-reported sentinel because 0 is a status of its own, which reads as busy.
ElegooCc2Reducer::ElegooCc2Reducer()
    : last_machine_status_(elegoo_cc2_no_status), last_sub_status_(elegoo_cc2_no_status) {}

void ElegooCc2Reducer::configure(std::uint32_t printer_id, const ElegooIdentity& identity) {
  *this = ElegooCc2Reducer();
  // Stored after the reset above, which drops the earlier printer's held job, stamps and push
  // sequence and would wipe the identity as well.
  identity_ = identity;
  current_.printer_id = printer_id;
  current_.connection = core::ConnectionState::connecting;
}

// Works in three stages: decide whether the message counts, build the new state in locals, commit
// it. `expected_id` is the id of the awaited request, or 0 when the message is to be taken as a
// push. Attributes leave early: they change only the identity, not the job, the stamps or the push
// sequence.
ElegooCc2Result ElegooCc2Reducer::apply(std::string_view payload, std::uint64_t now, std::uint32_t expected_id) {
  const bounded_json::Tree root = bounded_json::parse(payload, elegoo_cc2_payload_limit);
  if (!root) return ElegooCc2Result::malformed;
  std::uint32_t method = 0;
  std::uint32_t id = 0;
  if (!whole_number(member(root.get(), "method"), method) || !whole_number(member(root.get(), "id"), id)) {
    return ElegooCc2Result::malformed;
  }
  const bool reply = method == elegoo_cc2_attributes_method || method == elegoo_cc2_status_method;
  const bool push = method == elegoo_cc2_status_push || method == elegoo_cc2_attributes_push;
  if (!reply && !push) return ElegooCc2Result::ignored;
  // Replies count only for the request awaited; pushes only on the status topic.
  if (reply && (expected_id == 0 || expected_id != id)) return ElegooCc2Result::ignored;
  if (push && expected_id != 0) return ElegooCc2Result::ignored;

  const cJSON* result = member(root.get(), "result");
  if (!cJSON_IsObject(result) || has(root.get(), "error")) return ElegooCc2Result::malformed;
  if (has(result, "sn") && text(member(result, "sn"), 32) != identity_.serial) {
    return ElegooCc2Result::serial_mismatch;
  }

  if (method == elegoo_cc2_attributes_method || method == elegoo_cc2_attributes_push) {
    std::string model = identity_.model;
    // A missing model keeps the known one, but a model that is present must be readable. The check
    // precedes the first store, so a malformed message changes no part of the identity.
    if (has(result, "machine_model")) {
      model = text(member(result, "machine_model"), 80);
      if (model.empty()) return ElegooCc2Result::malformed;
    }
    identity_.model = std::move(model);
    std::string firmware = text(member(member(result, "software_version"), "ota_version"), 48);
    if (!firmware.empty()) identity_.firmware_version = std::move(firmware);
    return ElegooCc2Result::attributes;
  }

  const bool full = method == elegoo_cc2_status_method;
  if (!full) {
    // A push updates only what it names, so it needs a full status as its base. After a gap that
    // base may lack a lost change, and pushes are refused until a full status replaces it.
    if (!status_seen_ || sequence_fault_) return ElegooCc2Result::push_refused;
    if (push_id_known_) {
      // With 41 as the last id, another 41 is a repeat and ignored, 42 continues the sequence, and
      // 43 is a gap.
      if (id == last_push_id_) return ElegooCc2Result::ignored;
      // Counted in 64 bits: the id after 4294967295 is no successor, it is a gap.
      if (static_cast<std::uint64_t>(id) != static_cast<std::uint64_t>(last_push_id_) + 1) {
        sequence_fault_ = true;
        return ElegooCc2Result::push_refused;
      }
    }
    bool names_a_group = false;
    for (std::string_view group : status_groups) names_a_group = names_a_group || has(result, group);
    if (!names_a_group) {
      // The id is counted although nothing is applied; if 42 were skipped here, the following 43
      // would look like a gap.
      push_id_known_ = true;
      last_push_id_ = id;
      return ElegooCc2Result::ignored;
    }
  }

  const cJSON* machine_status = member(result, "machine_status");
  std::uint32_t whole_status = 0;
  // This only proves that a full status has a whole-number status; the value is read again below,
  // where the 16-bit limit applies.
  if (full && (!cJSON_IsObject(machine_status) || !whole_number(member(machine_status, "status"), whole_status))) {
    return ElegooCc2Result::malformed;
  }

  // Checks further down can still return malformed, so changes go to this copy and to locals until
  // the commit.
  PrinterSnapshot working = current_;
  JobState& job = working.job;
  std::uint32_t status = last_machine_status_;
  std::uint32_t sub_status = last_sub_status_;
  if (full) {
    // A full status starts from an empty job, so a group it leaves out does not carry over old
    // values.
    job = JobState{};
    status = sub_status = elegoo_cc2_no_status;
  }
  // Taken from `current_`, since the working job may just have been reset.
  const JobPhase old_phase = current_.job.phase;

  if (machine_status != nullptr) {
    if (!cJSON_IsObject(machine_status)) return ElegooCc2Result::malformed;
    if (has(machine_status, "status")) {
      const std::optional<std::uint16_t> value = small_integer(member(machine_status, "status"));
      if (!value) return ElegooCc2Result::malformed;
      status = *value;
      // A sub status belongs to its status. When a push moves from 2 with 2075 to a bare 1, the
      // 2075 is dropped; a push that repeats 2 keeps it.
      if (status != last_machine_status_) sub_status = elegoo_cc2_no_status;
    }
    if (has(machine_status, "sub_status")) {
      const std::optional<std::uint16_t> value = small_integer(member(machine_status, "sub_status"));
      if (!value) return ElegooCc2Result::malformed;
      sub_status = *value;
    }
  }
  // Runs even when the push has no machine_status: recomputing from the remembered pair removes an
  // attention condition that an earlier exception had put on the job.
  elegoo_cc2_machine(job, status, sub_status);

  // A full status forgets earlier exceptions, while a push keeps them until it brings an
  // exception_status; null or an empty array then clears the flag.
  bool exception = full ? false : exception_active_;
  if (const cJSON* exceptions = member(machine_status, "exception_status")) {
    if (!cJSON_IsArray(exceptions) && !cJSON_IsNull(exceptions)) return ElegooCc2Result::malformed;
    exception = cJSON_IsArray(exceptions) && cJSON_GetArraySize(exceptions) > 0;
  }
  // Raises the condition to attention but does not weaken an error: status 14 with exceptions
  // stays an error.
  if (exception && job.condition != core::PrinterCondition::error) job.condition = core::PrinterCondition::attention;

  const cJSON* print_status = member(result, "print_status");
  std::string task_id = task_id_;
  // A message without a task id keeps the remembered one, even a full status, so the comparison
  // below still has something to compare.
  if (has(print_status, "task_id")) task_id = task_id_of(member(print_status, "task_id"));

  // Is this another job than the one shown?
  const std::string filename = text(member(print_status, "filename"), 256);
  const bool file_changed = !filename.empty() && !current_.job.name.empty() && filename != current_.job.name;
  // Counted in doubles: print_duration + 2 must not wrap at the top of u32,
  // which would look like a duration that went back.
  const std::optional<double> duration = number_between(member(print_status, "print_duration"), 0.0, 4294967295.0);
  // The two seconds absorb small corrections. With 600 shown, 598 is still the same job, while 597
  // gives 599 and counts as going back.
  const bool duration_back = duration && current_.job.elapsed_known &&
                             *duration + 2.0 < static_cast<double>(current_.job.elapsed_seconds);
  bool new_job = false;
  // A running phase after one that was not running starts a new job, as do another file name or a
  // duration that went back. A changed task id counts in any phase, but only when both ids are
  // known.
  if (job_running(job.phase) && (!job_running(old_phase) || file_changed || duration_back)) {
    new_job = true;
  } else if (!task_id.empty() && !task_id_.empty() && task_id != task_id_) {
    new_job = true;
  }
  // In a push the working copy still carries the previous job, whose details must not appear under
  // the new one or on an idle printer.
  if (new_job || job.phase == JobPhase::idle) clear_job(job);
  const bool print_status_present = print_status != nullptr;
  const bool print_status_object = cJSON_IsObject(print_status);
  // A print_status that is null or otherwise no object drops the job details and the task id; a
  // push without the member keeps them.
  if (print_status_present && !print_status_object) {
    clear_job(job);
    task_id.clear();
  }
  if (new_job) {
    // Ends the hold, so the earlier job cannot come back on view if the printer soon turns idle.
    // No rejection follows this point, so changing members before the commit is harmless.
    held_.reset();
    hold_until_ms_ = 0;
  }

  // Each group has its own stamp, so frequent temperature pushes cannot keep an old fan speed
  // looking current.
  std::uint64_t progress_at = progress_at_ms_;
  std::uint64_t print_status_at = print_status_at_ms_;
  std::uint64_t nozzle_at = nozzle_at_ms_;
  std::uint64_t bed_at = bed_at_ms_;
  std::uint64_t chamber_at = chamber_at_ms_;
  std::uint64_t fan_at = fan_at_ms_;
  std::uint64_t position_at = position_at_ms_;

  if (full || machine_status != nullptr) {
    // A push that leaves the progress out keeps the shown percentage, unless a new job began. The
    // stamp moves either way.
    sample(machine_status, "progress", job.progress_percent, job.progress_known, 0.0, 100.0, full || new_job);
    progress_at = now;
  }
  // Withholds the percentage during these sub statuses; the number stays stored and only its known
  // flag drops.
  if (status == 2 && (sub_status == 1081 || sub_status == 1082 || sub_status == 1086)) job.progress_known = false;

  if (job_phase(job.phase)) {
    if (full || print_status_present) {
      // A push sets the name only when a new job begins; later pushes of that job leave it alone.
      if ((full && has(print_status, "filename")) || new_job) {
        job.name = filename;
        job.file_path = filename;
      }
      const bool clear = full || !print_status_object;
      seconds(print_status, "print_duration", job.elapsed_seconds, job.elapsed_known, clear);
      seconds(print_status, "remaining_time_sec", job.remaining_seconds, job.remaining_known, clear);
      if (full || has(print_status, "current_layer")) {
        // An unreadable or oversized count, such as 70000, becomes 0.
        job.current_layer = small_integer(member(print_status, "current_layer")).value_or(0);
      }
      if (full || has(print_status, "total_layer")) {
        job.total_layers = small_integer(member(print_status, "total_layer")).value_or(0);
      }
      print_status_at = now;
    }
    // Zero seconds left during preparation would read as a print about to finish, so it is shown
    // as unknown.
    if (job.phase == JobPhase::preparing && job.remaining_seconds == 0) job.remaining_known = false;
  }

  // Each group: for a full status always, for a push when it is named; a
  // group that is not an object clears what it would have set.
  const auto group = [&](std::string_view key, bool& apply, bool& clear) -> const cJSON* {
    const cJSON* object = member(result, key);
    apply = full || object != nullptr;
    clear = full || (object != nullptr && !cJSON_IsObject(object));
    return object;
  };
  bool apply = false;
  bool clear = false;
  // The initializer runs `group` before the condition reads `apply`, so the two shared flags
  // belong to the group just fetched.
  if (const cJSON* extruder = group("extruder", apply, clear); apply) {
    sample(extruder, "temperature", job.nozzle_current_c, job.nozzle_current_known, -50.0, 500.0, clear);
    sample(extruder, "target", job.nozzle_target_c, job.nozzle_target_known, 0.0, 500.0, clear);
    nozzle_at = now;
  }
  if (const cJSON* bed = group("heater_bed", apply, clear); apply) {
    sample(bed, "temperature", job.bed_current_c, job.bed_current_known, -50.0, 200.0, clear);
    sample(bed, "target", job.bed_target_c, job.bed_target_known, 0.0, 200.0, clear);
    bed_at = now;
  }
  if (const cJSON* chamber = group("ztemperature_sensor", apply, clear); apply) {
    sample(chamber, "temperature", job.chamber_current_c, job.chamber_current_known, -50.0, 200.0, clear);
    chamber_at = now;
  }
  if (const cJSON* fans = group("fans", apply, clear); apply) {
    // Checked at two levels: a `fans` that is no object clears the speed, while a push whose
    // `fans` object has no "fan" keeps it. The stamp moves in both cases.
    if (fans != nullptr && !cJSON_IsObject(fans)) {
      job.fan_percent = 0.0f;
      job.fan_known = false;
    } else if (const cJSON* fan = member(fans, "fan"); fan != nullptr) {
      sample(fan, "speed", job.fan_percent, job.fan_known, 0.0, 100.0, full || !cJSON_IsObject(fan));
    }
    fan_at = now;
  }
  // Unlike the groups above, the position stamp moves only when the group is present, even for a
  // full status.
  if (const cJSON* move = member(result, "gcode_move_inf"); move != nullptr) {
    const bool clear_move = full || !cJSON_IsObject(move);
    sample(move, "x", job.x_mm, job.x_known, -10000.0, 10000.0, clear_move);
    sample(move, "y", job.y_mm, job.y_known, -10000.0, 10000.0, clear_move);
    sample(move, "z", job.z_mm, job.z_known, -10000.0, 10000.0, clear_move);
    // Axes left out of a push keep their known flags, so a push with only z still gives a known
    // position if x and y were known.
    job.position_known = job.x_known && job.y_known && job.z_known;
    position_at = now;
  }

  // One nozzle: its temperatures mirror the extruder's.
  job.toolhead_count = 1;
  job.active_toolhead = 0;
  // Filled after the extruder group, so the toolhead shows this message's temperatures, or the
  // kept ones if a push named none.
  core::ToolheadState& nozzle = job.toolheads[0];
  nozzle.present = true;
  nozzle.active = true;
  nozzle.current_c = job.nozzle_current_c;
  nozzle.target_c = job.nozzle_target_c;
  nozzle.current_known = job.nozzle_current_known;
  nozzle.target_known = job.nozzle_target_known;
  job.available = true;
  job.normalize();
  working.connection = core::ConnectionState::online;
  working.updated_at_ms = now;

  // Only the change into an ended phase starts the hold, so repeated completed reports do not
  // extend it. The copy is taken once the snapshot is complete.
  if (job_ended(job.phase) && job.phase != old_phase) {
    held_ = working;
    hold_until_ms_ = now + elegoo_cc2_hold_ms;
  }

  // Saved because the flag is cleared below, before the push id is dealt with.
  const bool fault_before = sequence_fault_;
  // `job` refers into `working`, so it must not be read after this move.
  current_ = std::move(working);
  task_id_ = std::move(task_id);
  last_machine_status_ = status;
  last_sub_status_ = sub_status;
  exception_active_ = exception;
  progress_at_ms_ = progress_at;
  print_status_at_ms_ = print_status_at;
  nozzle_at_ms_ = nozzle_at;
  bed_at_ms_ = bed_at;
  chamber_at_ms_ = chamber_at;
  fan_at_ms_ = fan_at;
  position_at_ms_ = position_at;
  status_at_ms_ = now;
  status_seen_ = true;
  // Only a full status can arrive here with the fault set, since pushes were turned away above.
  sequence_fault_ = false;
  if (full) {
    // A full status after a gap starts a new sequence with whatever id comes next.
    if (fault_before) push_id_known_ = false;
  } else {
    push_id_known_ = true;
    last_push_id_ = id;
  }
  return ElegooCc2Result::status;
}

// Drops known flags in `out` alone; the stored values stay, and a group becomes known again once a
// later message refreshes it.
void ElegooCc2Reducer::snapshot_into(PrinterSnapshot& out, std::uint64_t now) const {
  // The held job stands in only for an idle printer; any other live phase shows at once, and at
  // the end time itself the live state returns.
  const bool holding = held_ && now < hold_until_ms_ && current_.job.phase == JobPhase::idle;
  const PrinterSnapshot& source = holding ? *held_ : current_;
  out.printer_id = source.printer_id;
  out.connection = source.connection;
  out.message = source.message;
  out.job = source.job;
  out.updated_at_ms = source.updated_at_ms;

  JobState& job = out.job;
  // Tested before staleness, so a printer that has sent no status yet shows as connecting, not
  // offline.
  if (!status_seen_) {
    out.connection = core::ConnectionState::connecting;
    job.available = false;
  } else if (stale(status_at_ms_, now)) {
    out.connection = core::ConnectionState::offline;
    job.available = false;
  }
  if (stale(progress_at_ms_, now)) job.progress_known = false;
  // Only the two times become unknown; name and layer counts stay as last reported.
  if (stale(print_status_at_ms_, now)) {
    job.elapsed_known = false;
    job.remaining_known = false;
  }
  if (stale(nozzle_at_ms_, now)) {
    job.nozzle_current_known = false;
    job.nozzle_target_known = false;
    // The toolhead mirrors the extruder, so both must lose their flags together or the two would
    // disagree.
    job.toolheads[0].current_known = false;
    job.toolheads[0].target_known = false;
  }
  if (stale(bed_at_ms_, now)) {
    job.bed_current_known = false;
    job.bed_target_known = false;
  }
  if (stale(chamber_at_ms_, now)) job.chamber_current_known = false;
  if (stale(fan_at_ms_, now)) job.fan_known = false;
  if (stale(position_at_ms_, now)) {
    job.position_known = false;
    job.x_known = false;
    job.y_known = false;
    job.z_known = false;
  }
}

PrinterSnapshot ElegooCc2Reducer::snapshot(std::uint64_t now) const {
  PrinterSnapshot out;
  snapshot_into(out, now);
  return out;
}

}  // namespace tessaline::platform
