/*
 * Turns the printer's MQTT reports into one JobState and ages that state when it is read.
 * Reports::consume checks type, topic, times, action and code, then lets the reader functions work
 * on a Draft copied from the members, so a message that fails midway leaves the kept state as it
 * was. Video answers are the exception: they set their flags directly and return false. The shared
 * times_ array remembers when each message type and each aspect was last heard. Reports::snapshot
 * copies the job and hides what those times show to be stale.
 */
#include "platform/printers/anycubic/anycubic_reports.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/anycubic/anycubic_info_fields.h"

namespace tessaline::platform::anycubic {
namespace {

using core::JobPhase;
using core::JobState;
using core::MaterialSlot;

constexpr std::size_t payload_limit = 32768;
constexpr double max_timestamp = 9999999999999.0;
constexpr double max_temperature = 400.0;
// 365 days. In seconds this is 31536000, which fits the 32-bit cast in print_source.
constexpr double max_remain_minutes = 525600.0;
constexpr std::size_t max_material_text = 64;
constexpr std::size_t max_filename = 256;

// Layout of times_: 0 to 7 hold the last message timestamp of each type in type_words order, 8 to
// 15 the receive time of each type, 16 to 19 the receive times of single aspects, 20 the timestamp
// of the last job news, and 21 to 25 the receive times of the temperatures. A "fan" report, index
// 3, thus uses entries 3 and 11. Message timestamps and receive times are never compared with each
// other.
enum Slot : std::size_t {
  receive_base = 8,
  fan_slot = 16,
  materials_slot = 17,
  light_slot = 18,
  print_slot = 19,
  print_stamp_slot = 20,
  temperature_base = 21,
};

// A word's position becomes its Report value and its offset in times_, so the order must match
// that enum. A ninth word would run into the entries from receive_base on.
constexpr std::array<std::string_view, 8> type_words{"info",  "tempature",  "print",         "fan",
                                                     "light", "peripherie", "multiColorBox", "video"};
// Video reports are checked against their own two actions instead.
constexpr std::array<std::string_view, 7> accepted_actions{"query",   "refresh", "getInfo", "setInfo",
                                                           "control", "report",  "update"};

// The working copy of one report: applied to the reducer only when the whole
// message passed.
struct Draft {
  JobState job;
  std::string camera_url;
  // Nozzle current, nozzle target, bed current, bed target, chamber; snapshot relies on the same
  // order.
  std::array<std::uint64_t, 5> temperature_times{};
  std::uint32_t job_counter = 0;
  // Set by news outside the job, as print is by news of it. With neither set, consume refuses the
  // message.
  bool any = false;
  bool print = false;
  bool fan = false;
  bool materials = false;
  bool light = false;
};

bool is_null(const cJSON* node) { return cJSON_IsNull(node); }


// A member that may be absent, null, or a number in a range: anything else
// rejects the whole message.
enum class Nullable : std::uint8_t { absent, null, number, bad };

// Writes `out` only for a number. A caller that starts it at 0 therefore still has 0 after null,
// and must use the result to tell the two apart.
Nullable nullable_number(const cJSON* source, std::string_view name, double low, double high, double& out) {
  const cJSON* node = member(source, name);
  if (node == nullptr) return Nullable::absent;
  if (is_null(node)) return Nullable::null;
  const std::optional<double> value = number_between(node, low, high);
  if (!value) return Nullable::bad;
  out = *value;
  return Nullable::number;
}

// A fraction such as 2.5 is refused, not rounded.
std::optional<double> integral_between(const cJSON* node, double low, double high) {
  const std::optional<double> value = number_between(node, low, high);
  if (!value || std::floor(*value) != *value) return std::nullopt;
  return value;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Phases in which a job occupies the printer. Entering this set from outside is what print_source
// takes as a new job.
bool active(JobPhase phase) {
  return phase == JobPhase::preparing || phase == JobPhase::printing || phase == JobPhase::paused;
}

// A new job keeps what belongs to the printer rather than to the job.
void reset_job(JobState& job) {
  // Whatever is not copied below returns to its default, such as phase, name, job id, progress and
  // layers. A printer-owned field added to JobState must be copied here too, or each new job loses
  // it.
  JobState fresh;
  fresh.nozzle_current_c = job.nozzle_current_c;
  fresh.nozzle_target_c = job.nozzle_target_c;
  fresh.bed_current_c = job.bed_current_c;
  fresh.bed_target_c = job.bed_target_c;
  fresh.chamber_current_c = job.chamber_current_c;
  fresh.chamber_current_known = job.chamber_current_known;
  fresh.nozzle_current_known = job.nozzle_current_known;
  fresh.nozzle_target_known = job.nozzle_target_known;
  fresh.bed_current_known = job.bed_current_known;
  fresh.bed_target_known = job.bed_target_known;
  fresh.velocity_mm_s = job.velocity_mm_s;
  fresh.speed_percent = job.speed_percent;
  fresh.flow_percent = job.flow_percent;
  fresh.fan_percent = job.fan_percent;
  fresh.x_mm = job.x_mm;
  fresh.y_mm = job.y_mm;
  fresh.z_mm = job.z_mm;
  fresh.velocity_known = job.velocity_known;
  fresh.speed_known = job.speed_known;
  fresh.flow_known = job.flow_known;
  fresh.fan_known = job.fan_known;
  fresh.position_known = job.position_known;
  fresh.x_known = job.x_known;
  fresh.y_known = job.y_known;
  fresh.z_known = job.z_known;
  fresh.homed_axes = std::move(job.homed_axes);
  fresh.materials = std::move(job.materials);
  fresh.camera_supported = job.camera_supported;
  fresh.camera_live = job.camera_live;
  fresh.light_supported = job.light_supported;
  fresh.light_on = job.light_on;
  job = std::move(fresh);
}

// One temperature member: absent leaves it, null makes it unknown, 0 to 400 sets it.
bool temperature(const cJSON* source, std::string_view name, float& value, bool& known, std::uint64_t& time,
                 std::uint64_t now, Draft& draft) {
  double number = 0.0;
  const Nullable read = nullable_number(source, name, 0.0, max_temperature, number);
  if (read == Nullable::bad) return false;
  if (read == Nullable::absent) return true;
  // Null is news as well: it moves the time on and marks the value unknown. An absent member keeps
  // its old time and can go stale in snapshot.
  known = read == Nullable::number;
  // On null the old number stays in place, and only the flag tells that it no longer holds.
  if (known) value = static_cast<float>(number);
  draft.any = true;
  time = now;
  return true;
}

bool temperatures(const cJSON* source, std::uint64_t now, Draft& draft) {
  JobState& job = draft.job;
  std::array<std::uint64_t, 5>& t = draft.temperature_times;
  // The chain stops at the first bad member. Values already written by then sit in the draft,
  // which consume drops.
  return temperature(source, "curr_nozzle_temp", job.nozzle_current_c, job.nozzle_current_known, t[0], now, draft) &&
         temperature(source, "target_nozzle_temp", job.nozzle_target_c, job.nozzle_target_known, t[1], now, draft) &&
         temperature(source, "curr_hotbed_temp", job.bed_current_c, job.bed_current_known, t[2], now, draft) &&
         temperature(source, "target_hotbed_temp", job.bed_target_c, job.bed_target_known, t[3], now, draft) &&
         temperature(source, "curr_chamber_temp", job.chamber_current_c, job.chamber_current_known, t[4], now, draft);
}

// Called after temperatures for a print report, so a target in "settings" replaces one given at
// the top level of the data.
bool targets(const cJSON* settings, std::uint64_t now, Draft& draft) {
  JobState& job = draft.job;
  std::array<std::uint64_t, 5>& t = draft.temperature_times;
  return temperature(settings, "target_nozzle_temp", job.nozzle_target_c, job.nozzle_target_known, t[1], now, draft) &&
         temperature(settings, "target_hotbed_temp", job.bed_target_c, job.bed_target_known, t[3], now, draft);
}

bool fan(const cJSON* source, Draft& draft) {
  double number = 0.0;
  const Nullable read = nullable_number(source, "fan_speed_pct", 0.0, 100.0, number);
  if (read == Nullable::bad) return false;
  if (read == Nullable::absent) return true;
  draft.job.fan_known = read == Nullable::number;
  // Null leaves number at 0, so unlike a temperature the old fan value is not kept.
  draft.job.fan_percent = static_cast<float>(number);
  draft.any = true;
  draft.fan = true;
  return true;
}

void camera_off(Draft& draft) {
  draft.job.camera_supported = false;
  draft.job.camera_live = false;
  draft.camera_url.clear();
}

// Reads two separate members: the "camera" number, where 0 or null also drops the stored stream
// address and 1 keeps it, and then the stream address under "urls".
bool camera(const cJSON* data, const Identity& identity, Draft& draft) {
  if (const cJSON* node = member(data, "camera"); node != nullptr) {
    if (is_null(node) || (cJSON_IsNumber(node) && node->valuedouble == 0.0)) {
      camera_off(draft);
    } else if (cJSON_IsNumber(node) && node->valuedouble == 1.0) {
      draft.job.camera_supported = true;
      draft.job.camera_live = false;
    } else {
      return false;
    }
    draft.any = true;
  }
  const cJSON* url = member(member(data, "urls"), "rtspUrl");
  if (url == nullptr) return true;
  if (!cJSON_IsString(url) && !is_null(url)) return false;
  const std::string_view text = string_value(url);
  if (text.empty()) {
    // An empty or null address forgets the stream but leaves camera_supported as it is.
    draft.camera_url.clear();
    draft.any = true;
  } else if (text == "http://" + identity.host + ":18088/flv") {
    // The whole text must match: the identity's host, port 18088 and the path "/flv".
    draft.camera_url = text;
    draft.job.camera_supported = true;
    draft.job.camera_live = false;
    draft.any = true;
  }
  // Any other stream is not ours to sample: ignored, not an error.
  return true;
}

bool light_rule(const cJSON* item, Draft& draft) {
  const cJSON* type = member(item, "type");
  // Entries of another type, or without one, pass without effect, so a list with several kinds of
  // light is not refused.
  if (!cJSON_IsNumber(type) || type->valuedouble != 2.0) return true;
  const cJSON* status = member(item, "status");
  if (status == nullptr) return true;
  if (is_null(status)) {
    // light_on keeps its last value here; readers must look at light_supported first.
    draft.job.light_supported = false;
  } else if (cJSON_IsNumber(status) && (status->valuedouble == 0.0 || status->valuedouble == 1.0)) {
    draft.job.light_supported = true;
    draft.job.light_on = status->valuedouble == 1.0;
  } else {
    return false;
  }
  draft.any = true;
  draft.light = true;
  return true;
}

bool lights(const cJSON* data, Draft& draft) {
  const cJSON* list = member(data, "lights");
  if (list != nullptr && !cJSON_IsArray(list) && !is_null(list)) return false;
  // With no list, or a null one, the data object itself is read as a single light entry.
  if (!cJSON_IsArray(list)) return light_rule(data, draft);
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    if (!light_rule(item, draft)) return false;
  }
  return true;
}

// Merges one item into the slot with the same box and index, or adds that slot. Members missing
// from the item keep what an earlier report gave.
bool material_slot(const cJSON* item, int box, std::optional<int> loaded, Draft& draft) {
  const std::optional<double> index = integral_between(member(item, "index"), 0.0, 3.0);
  if (!index) return false;
  const int slot_index = static_cast<int>(*index);
  std::vector<MaterialSlot>& slots = draft.job.materials.slots;
  auto slot = std::find_if(slots.begin(), slots.end(), [&](const MaterialSlot& s) {
    return s.source_unit == box && s.source_slot == slot_index;
  });
  if (slot == slots.end()) {
    // A full list refuses the whole message instead of silently leaving a slot out.
    if (slots.size() >= max_material_slots) return false;
    MaterialSlot fresh;
    fresh.feeding = loaded && *loaded == slot_index;
    fresh.source_unit = box;
    fresh.source_slot = slot_index;
    slots.push_back(std::move(fresh));
    // push_back may have moved the elements, so the iterator has to be taken anew.
    slot = slots.end() - 1;
  }
  if (const cJSON* type = member(item, "type"); type != nullptr) {
    if (!is_null(type) && !(cJSON_IsString(type) && string_value(type).size() <= max_material_text)) return false;
    // Null reads as empty text, which clears the material and marks the slot as not installed.
    slot->material = string_value(type);
    slot->installed = !slot->material.empty();
  }
  if (const cJSON* color = member(item, "color"); color != nullptr) {
    if (!cJSON_IsArray(color) || cJSON_GetArraySize(color) != 3) return false;
    // The low byte stays 0xFF and the three channels fill the bytes above it: [255, 128, 0] gives
    // 0xFF8000FF. The size check above keeps the shift to 24, 16 and 8.
    std::uint32_t rgba = 0xFF;
    int shift = 24;
    for (const cJSON* channel = color->child; channel != nullptr; channel = channel->next, shift -= 8) {
      const std::optional<double> value = integral_between(channel, 0.0, 255.0);
      if (!value) return false;
      rgba |= static_cast<std::uint32_t>(*value) << shift;
    }
    slot->color = rgba;
  }
  // Null leaves this at 0 and so ends as -1 too. A fraction is cut off: 37.9 is stored as 37.
  double percent = 0.0;
  const Nullable remaining = nullable_number(item, "consumables_percent", 0.0, 100.0, percent);
  if (remaining == Nullable::bad) return false;
  // 0 reads as "not reported", like the printers' own empty slots.
  if (remaining != Nullable::absent) slot->remaining_percent = percent > 0.0 ? static_cast<std::int32_t>(percent) : -1;
  draft.any = true;
  draft.materials = true;
  return true;
}

// Boxes and slots the message does not name stay as they were; only a null list removes them all.
// An absent or empty list sets no mark, so consume refuses such a message.
bool materials(const cJSON* data, Draft& draft) {
  const cJSON* boxes = member(data, "multi_color_box");
  if (boxes == nullptr) return true;
  if (is_null(boxes)) {
    draft.job.materials.slots.clear();
    draft.any = true;
    draft.materials = true;
    return true;
  }
  if (!cJSON_IsArray(boxes)) return false;
  std::vector<MaterialSlot>& slots = draft.job.materials.slots;
  for (const cJSON* box = boxes->child; box != nullptr; box = box->next) {
    const std::optional<double> id = integral_between(member(box, "id"), 0.0, 3.0);
    if (!id) return false;
    const int unit = static_cast<int>(*id);
    std::optional<int> loaded;
    if (const cJSON* node = member(box, "loaded_slot"); node != nullptr) {
      // -1 equals no slot index, so it takes the feeding mark from every slot of the box. Without
      // the member the marks stay.
      const std::optional<double> value = integral_between(node, -1.0, 3.0);
      if (!value) return false;
      loaded = static_cast<int>(*value);
    }
    const cJSON* list = member(box, "slots");
    if (list != nullptr && !cJSON_IsArray(list)) return false;
    for (const cJSON* item = list != nullptr ? list->child : nullptr; item != nullptr; item = item->next) {
      if (!material_slot(item, unit, loaded, draft)) return false;
    }
    if (loaded) {
      // Covers the box's slots from earlier reports too, so the slot that fed before loses its
      // mark even when this message does not list it.
      for (MaterialSlot& slot : slots) {
        if (slot.source_unit == unit) slot.feeding = slot.source_slot == *loaded;
      }
      draft.any = true;
      draft.materials = true;
    }
  }
  // New slots were appended at the end; sorting puts box 0 slot 3 before box 1 slot 0, whatever
  // order the reports came in.
  std::stable_sort(slots.begin(), slots.end(), [](const MaterialSlot& a, const MaterialSlot& b) {
    return a.source_unit != b.source_unit ? a.source_unit < b.source_unit : a.source_slot < b.source_slot;
  });
  return true;
}

// A word not listed, and the empty text of a null state, gives unknown, which "pause" can still
// override in print_source.
JobPhase phase_of_state(std::string_view state) {
  if (one_of(state, {"printing", "resuming"})) return JobPhase::printing;
  if (one_of(state, {"paused", "pausing"})) return JobPhase::paused;
  if (state == "finished") return JobPhase::completed;
  if (one_of(state, {"stoped", "stopped", "cancelled"})) return JobPhase::cancelled;
  if (one_of(state, {"preheating", "vibrating", "auto_leveling", "flow_calibrating"})) return JobPhase::preparing;
  return JobPhase::unknown;
}

// Null stores 0. The upper bound is the largest value the 16-bit field can hold.
bool layer(const cJSON* source, std::string_view name, std::uint16_t& out, Draft& draft) {
  const cJSON* node = member(source, name);
  if (node == nullptr) return true;
  if (is_null(node)) {
    out = 0;
  } else {
    if (!cJSON_IsNumber(node) || std::floor(node->valuedouble) != node->valuedouble) return false;
    const std::optional<double> value = integral_between(node, 0.0, 65535.0);
    if (!value) return false;
    out = static_cast<std::uint16_t>(*value);
  }
  draft.print = true;
  return true;
}

// Applies one job description to the draft. The phase is settled first, because a new job resets
// the fields that the later steps fill. The stored name is replaced after the new-job test, which
// needs the old one for comparison.
bool print_source(const cJSON* source, Draft& draft) {
  JobState& job = draft.job;
  const cJSON* state = member(source, "state");
  if (state != nullptr && !cJSON_IsString(state) && !is_null(state)) return false;
  bool state_present = state != nullptr;
  // Without a state the current phase is the starting point, so a "pause" alone can still change
  // it.
  JobPhase candidate = state_present ? phase_of_state(string_value(state)) : job.phase;

  if (const cJSON* pause = member(source, "pause"); pause != nullptr) {
    if (!cJSON_IsNumber(pause) || !std::isfinite(pause->valuedouble) ||
        std::floor(pause->valuedouble) != pause->valuedouble) {
      return false;
    }
    const double value = pause->valuedouble;
    // 0 and 3 count as running, 1 and 2 as paused, and any other whole number makes the phase
    // unknown.
    const bool running = value == 0.0 || value == 3.0;
    const bool ended = candidate == JobPhase::completed || candidate == JobPhase::cancelled;
    // "pause" overrides the state except where the state says more. "printing" with 1 becomes
    // paused, but "finished" with 0 stays completed and "preheating" with 0 stays preparing.
    if (!ended && !(candidate == JobPhase::preparing && running)) {
      if (running) {
        candidate = JobPhase::printing;
      } else if (value == 1.0 || value == 2.0) {
        candidate = JobPhase::paused;
      } else {
        candidate = JobPhase::unknown;
      }
      state_present = true;
    }
  }

  const std::string_view filename = string_value(member(source, "filename"));
  bool new_job = false;
  if (state_present) {
    // A job is new when the phase becomes active, or when the file name changes while it is
    // active. Going from paused to printing with the same name continues the job; if either name
    // is empty, the names decide nothing.
    new_job = active(candidate) && (!active(job.phase) || (!filename.empty() && !job.name.empty() && filename != job.name));
    if (new_job) reset_job(job);
    // Must follow reset_job, which would put the phase back to its default.
    job.phase = candidate;
    draft.print = true;
  }

  double progress = 0.0;
  const Nullable progress_read = nullable_number(source, "progress", 0.0, 100.0, progress);
  if (progress_read == Nullable::bad) return false;
  if (progress_read != Nullable::absent) {
    // Null stores 0 here, with progress_known false.
    job.progress_percent = static_cast<float>(progress);
    job.progress_known = progress_read == Nullable::number;
    draft.print = true;
  }

  double minutes = 0.0;
  const Nullable remain_read = nullable_number(source, "remain_time", 0.0, max_remain_minutes, minutes);
  if (remain_read == Nullable::bad) return false;
  if (remain_read != Nullable::absent) {
    // Minutes become whole seconds: 1.5 gives 90.
    job.remaining_seconds = static_cast<std::uint32_t>(minutes * 60.0);
    // Preparing printers report 0 before they know the time.
    job.remaining_known = remain_read == Nullable::number && !(minutes == 0.0 && job.phase == JobPhase::preparing);
    draft.print = true;
  }

  if (!layer(source, "curr_layer", job.current_layer, draft) || !layer(source, "total_layers", job.total_layers, draft)) {
    return false;
  }
  // A total of 0 passes with any current layer. Since either number may come from an earlier
  // report, a current layer of 120 against a stored total of 100 refuses the message.
  if (job.total_layers != 0 && job.total_layers < job.current_layer) return false;

  if (const cJSON* name = member(source, "filename"); name != nullptr) {
    if (!is_null(name) && !(cJSON_IsString(name) && string_value(name).size() <= max_filename)) return false;
    // A null name clears the stored one; a longer or non-string name was refused above.
    job.name = string_value(name);
    draft.print = true;
  }

  if (new_job) {
    // Counted in the draft, so a refused message uses up no job id.
    ++draft.job_counter;
    job.job_id = std::to_string(draft.job_counter);
  }
  return true;
}

// A stored time ahead of `now` counts as stale, which also keeps the unsigned subtraction from
// wrapping. An age of exactly report_max_age_ms is still fresh.
bool stale(std::uint64_t time, std::uint64_t now) { return now < time || now - time > report_max_age_ms; }

}  // namespace

// True means the message was accepted and stored. False covers refused messages and all video
// answers, so for video the caller has to look at the flags.
bool Reports::consume(std::string_view topic, std::string_view payload, const Identity& identity,
                      const Credentials& credentials, std::uint64_t now) {
  const bounded_json::Tree tree = bounded_json::parse(payload, payload_limit);
  if (!tree) return false;
  const cJSON* root = tree.get();
  const std::string_view type = string_value(member(root, "type"));
  const std::string_view action = string_value(member(root, "action"));
  const auto word = std::find(type_words.begin(), type_words.end(), type);
  if (type.empty() || word == type_words.end()) return false;
  const auto index = static_cast<std::size_t>(word - type_words.begin());
  const auto kind = static_cast<Report>(index);

  // Built from the payload's own type word, so the topic and the payload must agree, and a report
  // for another model or device id does not match.
  const std::string expected = "anycubic/anycubicCloud/v1/printer/public/" + identity.model_id + "/" +
                               credentials.device_id + "/" + std::string(type) + "/report";
  if (topic != expected) return false;
  // Only an earlier time is refused; two messages with the same `now` both count.
  if (now < times_[receive_base + index]) return false;

  std::uint64_t ts = 0;
  if (const cJSON* stamp = member(root, "timestamp"); stamp != nullptr) {
    const std::optional<double> value = integral_between(stamp, 0.0, max_timestamp);
    if (!value) return false;
    ts = static_cast<std::uint64_t>(*value);
  }
  // A missing or zero timestamp skips this check. An equal one passes, so a repeated message is
  // applied again.
  if (ts != 0 && ts < times_[index]) return false;

  const cJSON* code = member(root, "code");
  if (kind == Report::video) {
    if (action != "startCapture" && action != "stopCapture") return false;
    const std::string_view state = string_value(member(root, "state"));
    // An answer without a numeric code or without a state changes nothing.
    if (cJSON_IsNumber(code) && !state.empty()) {
      times_[receive_base + index] = now;
      if (ts != 0) times_[index] = ts;
      video_reported_ = true;
      // Any other complete answer sets this to false, including one to "stopCapture".
      capture_started_ = action == "startCapture" && code->valuedouble == 200.0 &&
                         one_of(state, {"done", "success", "initSuccess"});
    }
    return false;
  }

  if (std::find(accepted_actions.begin(), accepted_actions.end(), action) == accepted_actions.end()) return false;
  // The code may be missing, but one that is present must be 200.
  if (code != nullptr && !(cJSON_IsNumber(code) && code->valuedouble == 200.0)) return false;
  const cJSON* data = member(root, "data");
  if (!cJSON_IsObject(data)) return false;

  // The draft starts from the kept state, so a report that carries a few members changes just
  // those.
  Draft draft;
  draft.job = job_;
  draft.camera_url = camera_url_;
  std::copy_n(times_.begin() + temperature_base, draft.temperature_times.size(), draft.temperature_times.begin());
  draft.job_counter = job_counter_;

  switch (kind) {
    case Report::info:
      if (!temperatures(member(data, "temp"), now, draft) || !fan(data, draft) || !camera(data, identity, draft)) {
        return false;
      }
      break;
    case Report::tempature:
      if (!temperatures(data, now, draft)) return false;
      break;
    case Report::print:
      // A print report has temperatures at the top level of its data, while the fan speed is read
      // from "settings".
      if (!temperatures(data, now, draft) || !targets(member(data, "settings"), now, draft) ||
          !fan(member(data, "settings"), draft)) {
        return false;
      }
      break;
    case Report::fan:
      if (!fan(data, draft)) return false;
      break;
    case Report::light:
      if (!lights(data, draft)) return false;
      break;
    case Report::peripherie:
      if (!camera(data, identity, draft)) return false;
      break;
    case Report::multi_color_box:
      if (!materials(data, draft)) return false;
      break;
    case Report::video:
      break;
  }

  // Which part of the message, if any, describes the job.
  const cJSON* source = nullptr;
  if (kind == Report::info) {
    if (string_value(member(data, "state")) == "free") {
      const cJSON* last = member(data, "last_project");
      // A free printer may still describe its last job. When that is the job tracked here, by file
      // name and with an id, its end state is taken over, so the job shows as completed or
      // cancelled rather than vanishing into idle.
      const bool last_of_this_job =
          cJSON_IsObject(last) && one_of(string_value(member(last, "state")), {"stoped", "stopped", "finished", "cancelled"}) &&
          !draft.job.name.empty() && draft.job.name == string_value(member(last, "filename")) && !draft.job.job_id.empty();
      if (last_of_this_job) {
        source = last;
      } else {
        // Otherwise nothing of the old job remains, while temperatures, materials and other
        // printer values are kept.
        reset_job(draft.job);
        draft.job.phase = JobPhase::idle;
      }
      draft.print = true;
    } else {
      source = member(data, "project");
    }
  } else if (kind == Report::print) {
    source = data;
  }
  if (source != nullptr || draft.print) {
    // Info and print reports both describe the job and share these two entries. An info report
    // older than the last print report is therefore refused as a whole, even if it is the newest
    // of its own type.
    if (ts != 0 && ts < times_[print_stamp_slot]) return false;
    if (now < times_[print_slot]) return false;
  }
  if (source != nullptr && !cJSON_IsObject(source)) {
    if (!is_null(source)) return false;
    // A null project says nothing of the job, but the temperatures, fan and camera in the same
    // message can still count.
    source = nullptr;
  }
  if (source != nullptr && !print_source(source, draft)) return false;

  // A message with nothing usable is refused before its times are stored, so it cannot make old
  // state look fresh.
  if (!draft.any && !draft.print) return false;
  if (draft.print) {
    times_[print_slot] = now;
    if (ts != 0) times_[print_stamp_slot] = ts;
    print_seen_ = true;
  }
  // Nothing can fail from here on, so the members change together or not at all.
  std::copy(draft.temperature_times.begin(), draft.temperature_times.end(), times_.begin() + temperature_base);
  times_[receive_base + index] = now;
  if (ts != 0) times_[index] = ts;
  if (draft.fan) times_[fan_slot] = now;
  if (draft.materials) times_[materials_slot] = now;
  if (draft.light) times_[light_slot] = now;
  camera_url_ = std::move(draft.camera_url);
  job_counter_ = draft.job_counter;
  // No report read here gives an elapsed time, so it is marked unknown.
  draft.job.elapsed_known = false;
  job_ = std::move(draft.job);
  return true;
}

// Works on a copy and leaves job_ alone. Hidden values can thus return with the next report, and a
// job that resumes under the same name keeps its id.
JobState Reports::snapshot(std::uint64_t now) const {
  JobState job = job_;
  // print_seen_ is needed besides the age: a time still at 0 would pass as fresh while `now` is
  // small.
  if (!print_seen_ || stale(times_[print_slot], now)) {
    job.phase = JobPhase::unknown;
    job.name.clear();
    job.job_id.clear();
    job.progress_known = false;
    job.elapsed_known = false;
    job.remaining_known = false;
    job.current_layer = 0;
    job.total_layers = 0;
  }
  // In the order of the temperature entries in times_; changing one without the other would age
  // the wrong value.
  bool* const known[] = {&job.nozzle_current_known, &job.nozzle_target_known, &job.bed_current_known,
                         &job.bed_target_known, &job.chamber_current_known};
  for (std::size_t i = 0; i < std::size(known); ++i) {
    // Each temperature ages by itself, so a printer that stops sending one loses only that one.
    if (stale(times_[temperature_base + i], now)) *known[i] = false;
  }
  if (stale(times_[fan_slot], now)) job.fan_known = false;
  // Slots carry no flag of their own to clear, so the whole material system is emptied.
  if (stale(times_[materials_slot], now)) job.materials = core::MaterialSystem{};
  if (stale(times_[light_slot], now)) job.light_supported = false;
  return job;
}

// Zeroed times let the next message pass the order checks whatever its timestamp. job_counter_ is
// left alone, so later jobs do not reuse earlier ids.
void Reports::clear() {
  job_ = JobState{};
  times_.fill(0);
  camera_url_.clear();
  video_reported_ = false;
  capture_started_ = false;
  print_seen_ = false;
}

}  // namespace tessaline::platform::anycubic
