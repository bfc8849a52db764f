/*
 * Merges toolhead, bed and chamber readings into the job. Temperatures come from two places, the
 * "device" object and the print level, and the print level wins: PrintLevelFacts says which values
 * it already supplied. merge_device settles the toolhead count and the active one,
 * merge_print_level_nozzle copies the print-level nozzle into that toolhead or creates a single
 * one, and merge_nozzle_diameters fills in sizes for toolheads within the count. The count
 * therefore has to be settled before the last two run.
 */
#include "platform/printers/bambu/bambu_toolheads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/json/json_read.h"
#include "platform/printers/bambu/bambu_report_values.h"

namespace tessaline::platform::bambu {
namespace {

using core::JobState;
using core::max_toolheads;

constexpr double min_temperature = -50.0;
constexpr double max_temperature = 500.0;
constexpr double min_diameter = 0.1;
constexpr double max_diameter = 2.0;
constexpr std::int64_t max_toolhead_id = static_cast<std::int64_t>(max_toolheads) - 1;
// Whole numbers up to 500 are a plain temperature, those above 1000 a packed pair, and 501 to 1000
// give no reading.
constexpr std::uint64_t plain_temperature_max = 500;
constexpr std::uint64_t no_temperature_max = 1000;
constexpr std::uint64_t absent_half = 0xFFFF;

bool in_range(double value) { return value >= min_temperature && value <= max_temperature; }

constexpr std::array<std::string_view, 4> current_keys{"current", "cur", "temperature", "temper"};
constexpr std::array<std::string_view, 4> target_keys{"target", "tar", "target_temperature", "target_temper"};

// Keys are tried in order, and an out-of-range reading falls through to the next one instead of
// ending the search.
bool first_in_range(const cJSON* object, const std::array<std::string_view, 4>& keys, float& out) {
  for (const std::string_view key : keys) {
    double value = 0.0;
    if (read_number(object, key, value) && in_range(value)) {
      out = static_cast<float>(value);
      return true;
    }
  }
  return false;
}

// One 16-bit half of a packed temperature, as a signed number.
bool packed_half(std::uint64_t half, float& out) {
  // Tested before the cast because as a signed number this would be -1, which lies within the
  // accepted range. Values below zero do work: 0xFFF6 becomes -10.
  if (half == absent_half) return false;
  const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(half));
  if (!in_range(value)) return false;
  out = value;
  return true;
}

// A device member's temperature: its "info" "temp" when that is there, else its "temp".
TemperaturePair device_temperature(const cJSON* device, std::string_view name) {
  const cJSON* part = member(device, name);
  const cJSON* info = member(part, "info");
  if (cJSON_IsObject(info) && member(info, "temp") != nullptr) return temperature_pair_from(member(info, "temp"));
  return temperature_pair_from(member(part, "temp"));
}

bool knows_any(const TemperaturePair& pair) { return pair.current_known || pair.target_known; }

// The entry's "id" as an integer, else its position.
std::int64_t entry_id(const cJSON* entry, std::int64_t position) {
  double id = 0.0;
  if (!read_number(entry, "id", id)) return position;
  return integer_part(id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

}  // namespace

TemperaturePair temperature_pair_from(const cJSON* value) {
  TemperaturePair pair;
  if (cJSON_IsObject(value)) {
    pair.current_known = first_in_range(value, current_keys, pair.current_c);
    pair.target_known = first_in_range(value, target_keys, pair.target_c);
    return pair;
  }
  // Taken ahead of the integer forms so that fractions and negatives such as 24.5 or -5 are
  // accepted.
  if (cJSON_IsNumber(value) && std::isfinite(value->valuedouble) && in_range(value->valuedouble)) {
    pair.current_known = true;
    pair.current_c = static_cast<float>(value->valuedouble);
    return pair;
  }
  std::uint64_t whole = 0;
  if (!read_uint64_value(value, whole, false) || whole > 0xFFFFFFFFull) return pair;
  if (whole <= plain_temperature_max) {
    pair.current_known = true;
    pair.current_c = static_cast<float>(whole);
  } else if (whole > no_temperature_max) {
    // The current value sits in the low half and the target in the high half: 14417945 is 220 *
    // 65536 + 25, so current 25 and target 220.
    pair.current_known = packed_half(whole & 0xFFFF, pair.current_c);
    pair.target_known = packed_half(whole >> 16, pair.target_c);
  }
  return pair;
}

void merge_device(const cJSON* device, JobState& job, const PrintLevelFacts& facts,
                  std::vector<MaterialSelection>& selections) {
  TemperaturePair bed = device_temperature(device, "bed");
  // The other place is tried when neither half was found; a lone target already stops the search.
  if (!knows_any(bed)) bed = temperature_pair_from(member(device, "bed_temp"));
  if (bed.current_known && !facts.bed_current) {
    job.bed_current_c = bed.current_c;
    job.bed_current_known = true;
  }
  if (bed.target_known && !facts.bed_target) {
    job.bed_target_c = bed.target_c;
    job.bed_target_known = true;
  }
  TemperaturePair chamber = device_temperature(device, "ctc");
  if (!knows_any(chamber)) chamber = device_temperature(device, "chamber");
  if (chamber.current_known && !facts.chamber_current) {
    job.chamber_current_c = chamber.current_c;
    job.chamber_current_known = true;
  }

  // The extruder state packs the toolhead count (low 4 bits) and the active
  // toolhead (the next 4).
  const cJSON* extruder = member(device, "extruder");
  std::uint64_t state = 0;
  const bool state_read = read_uint64_value(member(extruder, "state"), state, false);
  // State 0x12 means two toolheads with number 1 active. A count above max_toolheads is treated as
  // not given, leaving it to the entries below.
  std::size_t count = state_read && (state & 0xF) <= max_toolheads ? static_cast<std::size_t>(state & 0xF) : 0;
  const std::int64_t active_from_state = state_read ? static_cast<std::int64_t>((state >> 4) & 0xF) : -1;
  std::array<bool, max_toolheads> target_seen{};
  const cJSON* info = member(extruder, "info");
  if (cJSON_IsArray(info)) {
    std::int64_t position = 0;
    // Position advances past skipped entries too, since it stands in for a missing id.
    for (const cJSON* entry = info->child; entry != nullptr; entry = entry->next, ++position) {
      const std::int64_t id = entry_id(entry, position);
      if (id < 0 || id > max_toolhead_id) continue;
      const auto index = static_cast<std::size_t>(id);
      core::ToolheadState& head = job.toolheads[index];
      head.present = true;
      // An entry can raise the count above what the state said: id 1 makes it at least 2.
      count = std::max(count, index + 1);
      const cJSON* temperature = member(entry, "temp");
      if (temperature == nullptr) temperature = member(member(entry, "info"), "temp");
      const TemperaturePair pair = temperature_pair_from(temperature);
      if (pair.current_known) {
        head.current_known = true;
        head.current_c = pair.current_c;
      }
      if (pair.target_known) {
        head.target_known = true;
        head.target_c = pair.target_c;
        // Marks targets from this report, since target_known may be left over from an earlier one.
        target_seen[index] = true;
      }
      std::uint64_t snow = 0;
      // 255 and values from 0xFFFF up are passed over. Others split at the low byte: 258 is 0x0102
      // and gives the pair 1 and 2.
      if (read_uint64_value(member(entry, "snow"), snow, false) && snow < 0xFFFF && snow != 255) {
        selections.push_back({static_cast<std::int32_t>(snow >> 8), static_cast<std::int32_t>(snow & 0xFF)});
      }
    }
  }

  // A count of 0 means the report gave no usable toolhead, so the known ones stay. Otherwise those
  // past the count are reset, which drops stale readings.
  if (count > 0) {
    job.toolhead_count = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < max_toolheads; ++i) {
      if (i < count) {
        job.toolheads[i].present = true;
      } else {
        job.toolheads[i] = core::ToolheadState{};
      }
    }
  }
  // An active number outside the count falls back to the first toolhead; -1 stands for no
  // toolheads at all.
  if (state_read && active_from_state < job.toolhead_count) {
    job.active_toolhead = static_cast<std::int32_t>(active_from_state);
  } else {
    job.active_toolhead = job.toolhead_count == 0 ? -1 : 0;
  }
  if (job.toolhead_count == 0) return;
  for (std::size_t i = 0; i < job.toolhead_count; ++i) {
    job.toolheads[i].active = static_cast<std::int32_t>(i) == job.active_toolhead;
  }
  const auto index = static_cast<std::size_t>(std::max(job.active_toolhead, 0));
  if (!facts.nozzle_current && job.toolheads[index].current_known) {
    job.nozzle_current_c = job.toolheads[index].current_c;
    job.nozzle_current_known = true;
  }
  if (!facts.nozzle_target && target_seen[index]) {
    job.nozzle_target_c = job.toolheads[index].target_c;
    job.nozzle_target_known = true;
  }
}

void merge_print_level_nozzle(JobState& job, const PrintLevelFacts& facts) {
  if (!facts.nozzle_diameter && !facts.nozzle_current && !facts.nozzle_target) return;
  // A printer that names no toolheads but reports a nozzle gets one active toolhead to hold it.
  if (job.toolhead_count == 0) {
    job.toolhead_count = 1;
    job.active_toolhead = 0;
    job.toolheads[0].present = true;
    job.toolheads[0].active = true;
  }
  if (job.active_toolhead >= 0 && job.active_toolhead < job.toolhead_count) {
    core::ToolheadState& head = job.toolheads[static_cast<std::size_t>(job.active_toolhead)];
    if (facts.nozzle_current) {
      head.current_known = true;
      head.current_c = job.nozzle_current_c;
    }
    if (facts.nozzle_target) {
      head.target_known = true;
      head.target_c = job.nozzle_target_c;
    }
  }
  // The print-level diameter does not say which toolhead it belongs to, so it is used when there
  // is just one.
  if (facts.nozzle_diameter && job.toolhead_count == 1) job.toolheads[0].diameter_mm = *facts.nozzle_diameter;
}

void merge_nozzle_diameters(const cJSON* print, JobState& job) {
  const cJSON* info = member(member(member(print, "device"), "nozzle"), "info");
  if (!cJSON_IsArray(info)) return;
  std::int64_t position = 0;
  for (const cJSON* entry = info->child; entry != nullptr; entry = entry->next, ++position) {
    const std::int64_t id = entry_id(entry, position);
    // Ids past the count are skipped, so entries cannot add toolheads here.
    if (id < 0 || id >= job.toolhead_count) continue;
    double diameter = 0.0;
    // The second key is tried when the first is absent or out of range.
    const bool found = (read_number(entry, "diameter", diameter) && diameter >= min_diameter && diameter <= max_diameter) ||
                       (read_number(entry, "nozzle_diameter", diameter) && diameter >= min_diameter &&
                        diameter <= max_diameter);
    if (found) job.toolheads[static_cast<std::size_t>(id)].diameter_mm = static_cast<float>(diameter);
  }
}

}  // namespace tessaline::platform::bambu
