/*
 * Turns the messages of one SDCP connection into a job snapshot. ingest() parses the text within
 * fixed bounds and check_message() makes sure that its ids and topic agree before any state
 * changes. Attributes then set the identity, a Status rebuilds the job, and other messages are
 * tried as a history reply. A status counts only once the identity is known, and history only
 * while the status is fresh. The first fault is kept and makes ingest() refuse everything after
 * it. When a status looks like a filament printer's, fdm_ takes over reading status and answering
 * for the snapshot.
 */
#include "platform/printers/sdcp/uniformation_sdcp_parser.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/json/json_syntax.h"
#include "core/json/trace_json.h"
#include "core/text/ascii_text.h"
#include "core/text/job_name_display.h"
#include "platform/json/json_read.h"
#include "platform/printers/sdcp/sdcp_message.h"

namespace tessaline::platform {
namespace {

using core::JobPhase;
using core::ResinStage;

constexpr std::uint32_t max_open_levels = 12;
// The largest signed 32-bit value, the ceiling for status codes, command numbers and tick counts.
constexpr std::uint32_t max_code = 2147483647;
constexpr std::uint32_t history_cmd = 321;
constexpr int max_history_entries = 16;
constexpr std::size_t max_name_bytes = 512;
constexpr std::string_view attributes_topic = "sdcp/attributes/";
constexpr std::string_view status_topic = "sdcp/status/";
// Besides replies, printers push notices and errors that carry neither
// Attributes nor Status; they name the printer like any other message.
constexpr std::array<std::string_view, 3> other_topics{"sdcp/response/", "sdcp/notice/", "sdcp/error/"};

// A string of 1 to limit bytes of printable ASCII: the form of the ids,
// topics and task ids these printers send.
std::optional<std::string> ascii_text(const cJSON* item, std::size_t limit) {
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return std::nullopt;
  const std::string_view value(item->valuestring, std::strlen(item->valuestring));
  if (value.empty() || value.size() > limit) return std::nullopt;
  for (const char c : value) {
    // Bytes from 0x80 up fail either way: where char is signed they are negative and below 0x20,
    // elsewhere they are above 0x7E.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return std::string(value);
}

// A file or task name: a string of 1 to limit bytes without control bytes.
std::optional<std::string_view> name_text(const cJSON* item, std::size_t limit) {
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return std::nullopt;
  const std::string_view value(item->valuestring, std::strlen(item->valuestring));
  if (value.empty() || value.size() > limit) return std::nullopt;
  for (const char c : value) {
    // The cast lets UTF-8 names through. Where char is signed, their bytes would otherwise be
    // negative and count as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  // The view points into the JSON tree, so it must be used or copied before ingest() returns.
  return value;
}

// Takes either kind of slash: "/media/usb/a.ctb" gives "a.ctb", a path without a slash comes back
// whole, and one ending in a slash gives an empty string.
std::string last_path_element(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A whole number of seconds as engine-comparable milliseconds.
std::optional<std::uint64_t> uptime(const cJSON* item) {
  std::uint32_t seconds = 0;
  if (!whole_number(item, seconds)) return std::nullopt;
  // Widened before multiplying, since 1700000000 seconds become 1700000000000 ms, far beyond 32
  // bits.
  return static_cast<std::uint64_t>(seconds) * 1000;
}

// A missing or out-of-range number becomes an empty value, so one bad setting does not cost the
// rest of the message.
std::optional<float> within(const cJSON* object, std::string_view name, double low, double high) {
  const std::optional<double> value = number_between(member(object, name), low, high);
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

// Reads one group of layers, where the prefix picks the member names: "bottom_layer_" and
// "lift_height" make "bottom_layer_lift_height". Each value that is missing stays empty without
// affecting the unrelated ones.
void layer_settings(const cJSON* slice, const std::string& prefix, core::ResinLayerSettings& out,
                    std::optional<float>& exposure_s) {
  const auto value = [&](const char* name, double high) { return within(slice, prefix + name, 0.0, high); };
  const std::optional<float> lift = value("lift_height", 1000.0);
  const std::optional<float> lift2 = value("lift_height2", 1000.0);
  const std::optional<float> drop2 = value("drop_height2", 1000.0);
  // lift_height is taken as the whole travel and lift_height2 as its second stage: 8 and 5 give
  // stages of 3 and 5 mm. The comparison keeps the first stage from going negative.
  if (lift && lift2 && *lift >= *lift2) out.lift_mm = {*lift - *lift2, *lift2};
  // The way down is split against the same lift_height, because the plate returns as far as it
  // rose: a lift of 8 with drop_height2 of 2 gives 6 and 2 mm.
  if (lift && drop2 && *lift >= *drop2) out.retract_mm = {*lift - *drop2, *drop2};
  out.lift_mm_s = {value("lift_speed", 1000.0), value("lift_speed2", 1000.0)};
  out.retract_mm_s = {value("drop_speed", 1000.0), value("drop_speed2", 1000.0)};
  // The exposure arrives in milliseconds, at most one day, and is kept in seconds: 2500 becomes
  // 2.5.
  if (const std::optional<float> exposure = value("exposure_time", 86400000.0)) exposure_s = *exposure / 1000.0f;
}

core::ResinPrintSettings slice_settings(const cJSON* slice) {
  core::ResinPrintSettings settings;
  // A layer height of zero counts as not given.
  if (const std::optional<float> height = within(slice, "layer_height", 0.0, 10.0); height && *height != 0.0f) {
    settings.layer_height_mm = height;
  }
  settings.volume_ml = within(slice, "volume", 0.0, 100000.0);
  settings.weight_g = within(slice, "weight", 0.0, 100000.0);
  // The ceiling of 65535 is what makes the narrowing to 16 bits lossless, here and for the
  // transition layers.
  if (const auto bottom = whole_number_up_to(member(slice, "bottom_layer_numbers"), 65535)) {
    settings.bottom_layers = static_cast<std::uint16_t>(*bottom);
  }
  if (const auto transition = whole_number_up_to(member(slice, "transition_layer_numbers"), 65535)) {
    settings.transition_layers = static_cast<std::uint16_t>(*transition);
  }
  layer_settings(slice, "bottom_layer_", settings.bottom, settings.bottom_exposure_s);
  layer_settings(slice, "normal_layer_", settings.normal, settings.normal_exposure_s);
  if (const cJSON* name = member(slice, "profile_name"); cJSON_IsString(name) && name->valuestring != nullptr) {
    const std::string_view value(name->valuestring, std::strlen(name->valuestring));
    // A name that is too long or holds control bytes is left out; the other settings still stand.
    bool clean = value.size() <= 128;
    for (const char c : value) clean = clean && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (clean) settings.profile_name = value;
  }
  return settings;
}

// One row of mode_table. The mode code is the index itself, so the order of the rows is the
// mapping and a row inserted in the middle would shift all later modes.
struct ModeRow {
  JobPhase phase;
  ResinStage stage;
};

// PrintInfo "Status" 0 to 10; mode 0 keeps the stage the machine state set.
constexpr std::array<ModeRow, 11> mode_table{{
    {JobPhase::preparing, ResinStage::none},
    {JobPhase::preparing, ResinStage::homing},
    {JobPhase::printing, ResinStage::lowering},
    {JobPhase::printing, ResinStage::exposing},
    {JobPhase::printing, ResinStage::lifting},
    {JobPhase::paused, ResinStage::pausing},
    {JobPhase::paused, ResinStage::paused},
    {JobPhase::cancelled, ResinStage::stopping},
    {JobPhase::cancelled, ResinStage::stopped},
    {JobPhase::completed, ResinStage::completed},
    {JobPhase::preparing, ResinStage::checking_file},
}};

}  // namespace

// What check_message() found in one message. The pointers borrow from the JSON tree that ingest()
// owns, so a Message must not outlive that call.
struct UniformationSdcpParser::Message {
  const cJSON* data = nullptr;
  const cJSON* attributes = nullptr;
  const cJSON* status = nullptr;
  std::string mainboard;  // lower-cased; empty when no member carried one
  std::optional<std::string> id;
};

// The id is lower-cased because ids from messages are lowered before they are compared with it. An
// invalid id faults the parser at once, so ingest() refuses every message.
UniformationSdcpParser::UniformationSdcpParser(std::uint32_t printer_id, std::string_view mainboard_id)
    : mainboard_(core::ascii_lowered(mainboard_id)) {
  snapshot_.printer_id = printer_id;
  if (!mainboard_.empty() && !elegoo_sdcp_valid_mainboard_id(mainboard_)) fault_ = SdcpFault::invalid_mainboard;
}

UniformationSdcpParser::~UniformationSdcpParser() = default;

// Only the first fault is stored, so fault() keeps naming the original cause.
SdcpIngest UniformationSdcpParser::reject(SdcpFault fault) {
  if (fault_ == SdcpFault::none) fault_ = fault;
  return SdcpIngest::rejected;
}

// The status must be younger than fresh_ms: one taken at 5000 is live up to 14999 and no longer at
// 15000. A clock reading before the status is not live either.
bool UniformationSdcpParser::live(std::uint64_t now_ms) const {
  return fault_ == SdcpFault::none && identity_seen_ && status_seen_ && now_ms >= status_at_ms_ &&
         now_ms - status_at_ms_ < fresh_ms;
}

// Fills only the Message and leaves the parser unchanged, so a refused message cannot leave half
// of its data behind.
SdcpFault UniformationSdcpParser::check_message(const cJSON* root, Message& message) const {
  message.data = member(root, "Data");
  const cJSON* root_attributes = member(root, "Attributes");
  const cJSON* root_status = member(root, "Status");
  const cJSON* data_attributes = member(message.data, "Attributes");
  const cJSON* data_status = member(message.data, "Status");
  // Either object may sit at the root or under Data, but not in both places, since nothing would
  // tell which one counts.
  if ((root_attributes != nullptr && data_attributes != nullptr) ||
      (root_status != nullptr && data_status != nullptr)) {
    return SdcpFault::malformed;
  }
  message.attributes = root_attributes != nullptr ? root_attributes : data_attributes;
  message.status = root_status != nullptr ? root_status : data_status;

  // Every MainboardID present must agree with the others and with the id the parser already holds.
  // One of the wrong form is malformed; a valid one of another board is foreign.
  for (const cJSON* holder : {root, message.data, message.attributes, message.status}) {
    const cJSON* item = member(holder, "MainboardID");
    if (item == nullptr) continue;
    const std::optional<std::string> value = ascii_text(item, 32);
    if (!value || !elegoo_sdcp_valid_mainboard_id(*value)) return SdcpFault::malformed;
    const std::string lowered = core::ascii_lowered(*value);
    if ((!mainboard_.empty() && lowered != mainboard_) ||
        (!message.mainboard.empty() && lowered != message.mainboard)) {
      return SdcpFault::foreign;
    }
    message.mainboard = lowered;
  }

  // The Id must have the form of a mainboard id but need not equal it, and it keeps its letter
  // case.
  if (const cJSON* item = member(root, "Id"); item != nullptr) {
    message.id = ascii_text(item, 32);
    if (!message.id || !elegoo_sdcp_valid_mainboard_id(*message.id)) return SdcpFault::malformed;
  }

  for (const cJSON* holder : {root, message.data}) {
    const cJSON* item = member(holder, "Topic");
    if (item == nullptr) continue;
    const std::optional<std::string> topic = ascii_text(item, 96);
    if (!topic) return SdcpFault::malformed;
    const std::size_t slash = topic->rfind('/');
    if (slash == std::string::npos) return SdcpFault::malformed;
    // The topic is cut after its last slash: "sdcp/status/AB12" gives the prefix "sdcp/status/"
    // and the board "ab12". The board found here is only compared, not stored, so a status or
    // history reply that names its board in the topic alone is not applied.
    const std::string suffix = core::ascii_lowered(std::string_view(*topic).substr(slash + 1));
    if (!elegoo_sdcp_valid_mainboard_id(suffix) || (!message.mainboard.empty() && suffix != message.mainboard) ||
        (!mainboard_.empty() && suffix != mainboard_)) {
      return SdcpFault::foreign;
    }
    const std::string_view prefix = std::string_view(*topic).substr(0, slash + 1);
    bool expected = false;
    // Attributes decide first, so a message with both Attributes and Status needs the attributes
    // topic.
    if (message.attributes != nullptr) {
      expected = prefix == attributes_topic;
    } else if (message.status != nullptr) {
      expected = prefix == status_topic;
    } else {
      for (const std::string_view other : other_topics) expected = expected || prefix == other;
    }
    if (!expected) return SdcpFault::malformed;
  }
  return SdcpFault::none;
}

SdcpIngest UniformationSdcpParser::ingest(std::string_view text, std::uint64_t now_ms) {
  if (fault_ != SdcpFault::none) return SdcpIngest::rejected;
  // Must come before parsing: the bare word is not a JSON object and would fault the parser for
  // good.
  if (text == "pong") return SdcpIngest::nothing;
  // A length prefix goes by the rule of every SDCP gate; then the one bounded
  // JSON front end: nesting, NUL and "\u0000", repeated names and anything
  // after the object are refused before the tree is read.
  const std::optional<std::string_view> json = sdcp::message_json(text);
  if (!json) return reject(SdcpFault::malformed);
  const core::JsonTree root = core::parse_bounded_json(
      *json, core::JsonBounds{sdcp::max_message_bytes, max_open_levels, 0, core::JsonLexemes::strict});
  if (!root || !cJSON_IsObject(root.get())) return reject(SdcpFault::malformed);

  Message message;
  if (const SdcpFault fault = check_message(root.get(), message); fault != SdcpFault::none) return reject(fault);

  if (message.attributes != nullptr) {
    ElegooIdentity decoded;
    // The decoded serial must equal the board id that the message itself carried, so Attributes
    // without a MainboardID are refused.
    if (!sdcp_decode_identity(message.attributes, decoded, message.mainboard) || message.mainboard.empty() ||
        decoded.serial != message.mainboard) {
      return reject(SdcpFault::malformed);
    }
    // Fixes the board from here on: check_message() reports a message from any other one as
    // foreign.
    mainboard_ = decoded.serial;
    identity_ = std::move(decoded);
    identity_seen_ = true;
  }
  if (message.id) network_identity_ = *message.id;
  // Attributes alone are finished here. With a Status beside them the message goes on, and the new
  // identity is already in place when that status is applied.
  if (message.attributes != nullptr && message.status == nullptr) return SdcpIngest::identity;

  // The identity has to be known first because hand_over() seeds the new parser with it. The
  // status that caused the switch then goes straight on to fdm_ below.
  if (identity_seen_ && message.status != nullptr && !fdm_ && sdcp_fdm_status(message.status)) {
    if (!hand_over()) return SdcpIngest::rejected;
  }
  if (fdm_) return fdm_->ingest(text, now_ms);
  if (message.status != nullptr) return apply_status(root.get(), message, now_ms);
  apply_history(message, now_ms);
  return SdcpIngest::nothing;
}

// A filament printer speaking this protocol: from now on an Elegoo parser
// reads every message.
bool UniformationSdcpParser::hand_over() {
  fdm_ = std::make_unique<ElegooSdcpParser>(snapshot_.printer_id, identity_.serial);
  // On failure the new parser's fault is copied into fault_, which is what makes ingest() refuse
  // later messages.
  if (!fdm_->seed_identity(identity_)) {
    fault_ = fdm_->fault();
    return false;
  }
  // The resin task ends with the hand-over, so task_id() reads empty and history_seen() false.
  forget_task();
  return true;
}

// Drops what was gathered about one task over several messages. The settings and the exposure
// start are not included; apply_status() clears those itself when the task changes.
void UniformationSdcpParser::forget_task() {
  task_id_.clear();
  file_name_.clear();
  preview_path_.clear();
  history_seen_ = false;
  layer_execution_.reset();
  begin_time_ms_.reset();
  reset_timing();
}

// Rebuilds the whole job from one status. What must survive from the previous status is read out
// before the job is reset, and the time of this status is stored last.
SdcpIngest UniformationSdcpParser::apply_status(const cJSON* root, const Message& message, std::uint64_t now_ms) {
  const cJSON* status = message.status;
  const cJSON* current = member(status, "CurrentStatus");
  // A status that comes before the identity, names no board or lacks CurrentStatus is ignored
  // rather than treated as a fault.
  if (!identity_seen_ || message.mainboard != identity_.serial || current == nullptr) return SdcpIngest::nothing;
  // Anything but an array counts as empty and is refused with the empty list.
  const int count = cJSON_IsArray(current) ? cJSON_GetArraySize(current) : 0;
  if (count < 1 || count > 8) return reject(SdcpFault::malformed);
  std::uint32_t machine = 0;
  for (const cJSON* element = current->child; element != nullptr; element = element->next) {
    const std::optional<std::uint32_t> code = whole_number_up_to(element, max_code);
    if (!code) return reject(SdcpFault::malformed);
    // So [2, 1, 0] gives 1, and a list of zeros gives 0.
    if (*code != 0) machine = *code;  // the last non-zero code
  }

  const cJSON* info = member(status, "PrintInfo");
  const std::optional<std::uint32_t> mode_code = whole_number_up_to(member(info, "Status"), max_code);
  // A missing or unreadable mode becomes -1, which fails every range test below.
  const std::int64_t mode = mode_code ? static_cast<std::int64_t>(*mode_code) : -1;
  std::string task;
  // An id of the wrong form counts as no task.
  if (std::optional<std::string> id = ascii_text(member(info, "TaskId"), 36); id && uniformation_valid_task_id(*id)) {
    task = std::move(*id);
  }
  // Also runs when a task appears or disappears. Without it the new job would show the old one's
  // name, resin settings and timing.
  if (task != task_id_) {
    forget_task();
    task_id_ = task;
    settings_ = core::ResinPrintSettings{};
    exposure_started_at_ms_.reset();
  }

  core::JobState& job = snapshot_.job;
  // Read now, because the job is reset a few lines below.
  const ResinStage previous_stage = job.resin_stage;
  const std::uint16_t previous_layer = job.current_layer;
  // True when the same task was still lowering at most 2000 ms ago. Only then is the arrival of an
  // exposing status close enough to the real start of the exposure.
  const bool exposure_may_have_started = previous_stage == ResinStage::lowering && job.job_source == task &&
                                         now_ms >= status_at_ms_ && now_ms - status_at_ms_ <= 2000;

  job = core::JobState{};
  // Only machine code 0 means idle. Other codes stay unknown until a branch below assigns a phase.
  job.phase = machine == 0 ? JobPhase::idle : JobPhase::unknown;
  job.resin_stage = machine == 0 ? ResinStage::standby : ResinStage::none;
  if (machine >= 2 && machine <= 4) {
    job.condition = core::PrinterCondition::busy;
    // Relies on the numeric values in ResinStage: code 2 becomes value 12, code 4 value 14.
    // Renumbering that enum would silently change the stage shown.
    job.resin_stage = static_cast<ResinStage>(machine + 10);  // transferring_file, exposure_test, device_test
  } else if (machine == 1 || (machine == 0 && !task.empty() && mode >= 5 && mode <= 9)) {
    // An idle machine gets here only with a task and modes 5 to 9, pausing to completed, so the
    // outcome of a print still shows after the machine has gone idle.
    if (mode >= 0 && mode < static_cast<std::int64_t>(mode_table.size())) {
      const ModeRow& row = mode_table[static_cast<std::size_t>(mode)];
      job.phase = row.phase;
      if (mode != 0) job.resin_stage = row.stage;
    } else {
      // A mode outside the table leaves the phase unknown and claims no stage.
      job.resin_stage = ResinStage::none;
    }
  }
  const std::optional<std::uint32_t> error = whole_number_up_to(member(info, "ErrorNumber"), 65535);
  const bool failed = error && *error >= 1;
  if (failed) {
    job.condition = core::PrinterCondition::error;
    // Overrides the phase that the mode gave, but leaves the stage as it was.
    job.phase = JobPhase::failed;
  }

  std::optional<std::uint32_t> current_ticks;
  std::optional<std::uint32_t> total_ticks;
  const bool running = machine == 1 || !task.empty();
  // Job details need a printing machine or a named task. Machine code 0 with a task and mode 0
  // stays idle, so its task id shows no job.
  if (failed ? running : (job.phase != JobPhase::idle && running)) {
    job.job_source = task_id_;
    // The settings come from an earlier history reply and have to be copied again, since each
    // status starts from an empty job.
    job.resin = settings_;
    // A status without a usable Filename keeps the last known name, which may have come from the
    // history.
    if (const std::optional<std::string_view> file = name_text(member(info, "Filename"), max_name_bytes)) {
      file_name_ = last_path_element(*file);
    }
    job.file_path = file_name_;
    job.name = core::job_name_for_display(file_name_);
    const auto layer = whole_number_up_to(member(info, "CurrentLayer"), 65535);
    const auto layers = whole_number_up_to(member(info, "TotalLayer"), 65535);
    // Both numbers must make sense together or neither is used; layer 50 of 200 gives 25 percent.
    // A total of at least 1 also rules out division by zero.
    if (layer && layers && *layers >= 1 && *layer <= *layers) {
      job.current_layer = static_cast<std::uint16_t>(*layer);
      job.total_layers = static_cast<std::uint16_t>(*layers);
      job.progress_percent = static_cast<float>(*layer) * 100.0f / static_cast<float>(*layers);
      job.progress_known = true;
    }
    // Stopping on the last layer is how these printers finish a print.
    if (mode == 7 && job.phase == JobPhase::cancelled && job.total_layers != 0 &&
        job.total_layers == job.current_layer && !task.empty()) {
      // With mode 7, layer 200 of 200 becomes finishing, while 199 of 200 stays cancelled.
      job.phase = JobPhase::printing;
      job.resin_stage = ResinStage::finishing;
    }
    current_ticks = whole_number_up_to(member(info, "CurrentTicks"), max_code);
    if (current_ticks) {
      // Ticks are milliseconds, and the division drops the rest: 90500 gives 90 seconds. A total
      // is read only when the current count is present.
      job.elapsed_seconds = *current_ticks / 1000;
      job.elapsed_known = true;
      if (const auto total = whole_number_up_to(member(info, "TotalTicks"), max_code); total && *total >= 1) {
        total_ticks = total;
      }
    }
    // Completed means 100 percent and no time left, whatever the layer numbers above gave.
    if (job.phase == JobPhase::completed) {
      job.progress_percent = 100.0f;
      job.progress_known = true;
      job.remaining_seconds = 0;
      job.remaining_known = true;
    }
  }

  // The readings from here on belong to the printer rather than the job, so they are taken even
  // when it is idle.
  if (const auto box = within(status, "TempOfBox", -20.0, 150.0)) {
    job.chamber_current_c = *box;
    job.chamber_current_known = true;
  }
  job.chamber_target_c = within(status, "TempTargetBox", -20.0, 150.0);
  job.bottle_ml = within(status, "Currentvolum", 0.0, 100000.0);
  if (const auto feed = whole_number_up_to(member(status, "Feed switch"), 1)) job.feeder_enabled = *feed == 1;

  // The printer's own time, from the root or else from Data. It is emptied when neither has one,
  // so an old stamp is never paired with a new status.
  printer_time_ms_ = uptime(member(root, "TimeStamp"));
  if (!printer_time_ms_) printer_time_ms_ = uptime(member(message.data, "TimeStamp"));

  // A log reading describes a single layer and must not carry over to the next one.
  if (!active_layer_cycle() || job.current_layer != previous_layer) layer_execution_.reset();
  const bool exposing_same_layer = job.resin_stage == ResinStage::exposing && job.phase == JobPhase::printing &&
                                   job.current_layer == previous_layer;
  if (exposing_same_layer) {
    // Set only on the change into exposing, so later statuses of the same exposure do not move the
    // start. If the change was not seen closely enough, the start stays empty.
    if (previous_stage != ResinStage::exposing && exposure_may_have_started) exposure_started_at_ms_ = now_ms;
  } else {
    exposure_started_at_ms_.reset();
  }
  update_exposure();
  update_job_timing(current_ticks, total_ticks, now_ms);

  // Set only now, because the 2000 ms test above needed the time of the previous status.
  status_seen_ = true;
  status_at_ms_ = now_ms;
  snapshot_.updated_at_ms = now_ms;
  return SdcpIngest::status;
}

void UniformationSdcpParser::apply_history(const Message& message, std::uint64_t now_ms) {
  // Without a live status there is no trustworthy current task to match the entries against.
  if (!live(now_ms) || message.mainboard != identity_.serial) return;
  const std::optional<std::uint32_t> cmd = whole_number_up_to(member(message.data, "Cmd"), max_code);
  if (!cmd || *cmd != history_cmd) return;
  const cJSON* list = member(member(message.data, "Data"), "HistoryDetailList");
  const int count = cJSON_IsArray(list) ? cJSON_GetArraySize(list) : 0;
  // An unusable list is ignored and does not fault the connection, unlike a bad CurrentStatus.
  if (count < 1 || count > max_history_entries) return;
  for (const cJSON* entry = list->child; entry != nullptr; entry = entry->next) {
    const std::optional<std::string> task = ascii_text(member(entry, "TaskId"), 36);
    const std::optional<std::string_view> name = name_text(member(entry, "TaskName"), max_name_bytes);
    // Only the entry of the current task is used. Without a task task_id_ is empty and matches
    // nothing, because ascii_text() never returns an empty string.
    if (!task || *task != task_id_ || !name) continue;
    file_name_ = last_path_element(*name);
    begin_time_ms_ = uptime(member(entry, "BeginTime"));
    // Left empty when the name is not a .ctb file under one of the accepted folders.
    preview_path_ = ctb_preview_path(*name).value_or(std::string());
    history_seen_ = true;
    settings_ = slice_settings(member(entry, "SliceInformation"));
    core::JobState& job = snapshot_.job;
    // Updates the job already shown, so name and settings appear without waiting for the next
    // status.
    if (job.job_source == task_id_) {
      job.resin = settings_;
      job.name = core::job_name_for_display(file_name_);
      job.file_path = file_name_;
    }
  }
}

bool UniformationSdcpParser::ready(std::uint64_t now_ms) const {
  // After a hand-over status_at_ms_ is no longer updated here, so the new parser has to answer.
  if (fdm_ && fault_ == SdcpFault::none) return fdm_->ready(now_ms);
  return live(now_ms);
}

bool UniformationSdcpParser::supports_resin_extensions(std::uint64_t now_ms) const { return !fdm_ && live(now_ms); }

void UniformationSdcpParser::snapshot_into(core::PrinterSnapshot& out, std::uint64_t now_ms) const {
  if (fdm_) {
    fdm_->snapshot_into(out, now_ms);
    // fdm_ does not know of a fault raised by the checks in this class, so the printer is set
    // offline here.
    if (fault_ != SdcpFault::none) {
      out.connection = core::ConnectionState::offline;
      out.job.available = false;
      out.job.normalize();
    }
    return;
  }
  out.printer_id = snapshot_.printer_id;
  out.connection = snapshot_.connection;
  out.message = snapshot_.message;
  out.job = snapshot_.job;
  out.updated_at_ms = snapshot_.updated_at_ms;
  core::JobState& job = out.job;
  job.technology = core::PrinterTechnology::resin;
  // Being live also means that now_ms is not before status_at_ms_, so the subtraction further down
  // cannot wrap.
  const bool fresh = live(now_ms);
  job.status_fresh = fresh;
  out.connection = fresh ? core::ConnectionState::online : core::ConnectionState::offline;
  job.available = fresh;
  // A countdown is only worth showing while the status it came with is recent.
  if (!fresh || now_ms - status_at_ms_ > exposure_shown_ms) job.exposure.reset();
  job.normalize();
}

// Walks the path one element at a time and checks the ending and the folder on the result:
// "/media/usb//my file.ctb" becomes "/media/usb/my%20file.ctb".
std::optional<std::string> ctb_preview_path(std::string_view path) {
  if (path.empty() || path.size() > max_name_bytes || path.front() != '/') return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string rebuilt;
  while (!path.empty()) {
    // Skipping all leading slashes folds repeated ones into one and drops a trailing one.
    const std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const std::string_view element = path.substr(0, path.find('/'));
    path.remove_prefix(element.size());
    // Refused rather than resolved, so the path cannot climb out of the folder tested at the end.
    if (element == "." || element == "..") return std::nullopt;
    rebuilt += '/';
    for (const char c : element) {
      // Unsigned, so that the shift below gives an index from 0 to 15. Byte 0xC3 becomes "%C3"; as
      // a negative char it would index outside the digits.
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
      if (byte < 0x20 || c == '\\' || byte == 0x7F) return std::nullopt;
      if (plain) {
        rebuilt += c;
      } else {
        rebuilt += '%';
        rebuilt += hex[byte >> 4];
        rebuilt += hex[byte & 0x0F];
      }
    }
  }
  // The ending can be tested after encoding because the dot and letters are never encoded. Letter
  // case is ignored, so ".CTB" passes too.
  if (rebuilt.size() < 4 || core::ascii_lowered(std::string_view(rebuilt).substr(rebuilt.size() - 4)) != ".ctb") {
    return std::nullopt;
  }
  // The closing slash in each root keeps a folder such as "/media/usb2/" from matching.
  for (const std::string_view root : {"/media/emmc/", "/media/emmc0/", "/media/usb/"}) {
    if (rebuilt.compare(0, root.size(), root) == 0) return rebuilt;
  }
  return std::nullopt;
}

}  // namespace tessaline::platform
