/*
 * Builds the details object as one JSON string by appending its parts in a fixed order. Both kinds
 * of printer share the temperatures block; control then goes either to append_resin or to
 * append_nozzles and append_motion. Readings travel with a flag saying whether they are known, so
 * a key is written even when its value is missing. These section writers open with their own comma
 * and therefore have to follow an earlier member.
 */
#include "core/device/documents/printer_web_details.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "core/device/documents/web_detail_text.h"
#include "core/documents/unified_json_text.h"

namespace tessaline::core {
namespace {

// The 0.0f is only filler for an empty optional; the flag passed before it is what separates a
// missing value from a real zero.
void optional_number(std::string& out, const std::optional<float>& value) {
  web_detail::number(out, value.has_value(), value.value_or(0.0f));
}

std::size_t counted_toolheads(const JobState& job) {
  // Caps the reported count, so a printer claiming more toolheads than max_toolheads cannot push
  // an index past that limit.
  return std::min<std::size_t>(job.toolhead_count, max_toolheads);
}

// "#rrggbb" of a 0xRRGGBBAA colour; the alpha byte is not shown.
std::string hex_color(std::uint32_t rgba) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::uint32_t rgb = rgba >> 8;
  std::string text = "#";
  // Takes the highest hex digit first: 0xFF8000FF has become 0xFF8000 here, and shifts 20 down to
  // 0 give "#ff8000".
  for (int shift = 20; shift >= 0; shift -= 4) text.push_back(hex[(rgb >> shift) & 0x0Fu]);
  return text;
}

void append_toolhead(std::string& out, std::size_t id, const ToolheadState& t) {
  out.append("{\"id\":");
  append_unsigned(out, id);
  out.append(",\"active\":");
  append_bool(out, t.active);
  out.append(",\"current_c\":");
  web_detail::number(out, t.current_known, t.current_c);
  out.append(",\"target_c\":");
  web_detail::number(out, t.target_known, t.target_c);
  out.append(",\"diameter_mm\":");
  // The diameter has no known flag of its own, so a value above zero counts as known.
  web_detail::number(out, t.diameter_mm > 0.0f, t.diameter_mm);
  out.append(",\"material\":");
  web_detail::string(out, t.material, 48);
  out.append(",\"color\":");
  // Zero stands for no colour. Opaque black is 0x000000FF, which is not zero and still comes out
  // as "#000000".
  if (t.color != 0) {
    web_detail::string(out, hex_color(t.color), 160);
  } else {
    out.append("null");
  }
  out.append(",\"filament_detected\":");
  web_detail::boolean(out, t.filament_known, t.filament_detected);
  out.push_back('}');
}

void append_nozzles(std::string& out, const JobState& job) {
  out.append(",\"nozzles\":[");
  bool written = false;
  for (std::size_t i = 0; i < counted_toolheads(job); ++i) {
    // Absent slots are skipped but the ids keep the slot numbers, so slots 0 and 2 appear as ids 0
    // and 2.
    if (!job.toolheads[i].present) continue;
    if (written) out.push_back(',');
    append_toolhead(out, i, job.toolheads[i]);
    written = true;
  }
  // Tests what was written rather than toolhead_count, so counted slots that are all absent also
  // lead here. With neither reading known the array stays empty.
  if (!written && (job.nozzle_current_known || job.nozzle_target_known)) {
    // A printer that reports no toolheads still shows its one nozzle.
    ToolheadState single;
    single.active = true;
    single.current_c = job.nozzle_current_c;
    single.current_known = job.nozzle_current_known;
    single.target_c = job.nozzle_target_c;
    single.target_known = job.nozzle_target_known;
    append_toolhead(out, 0, single);
  }
  out.push_back(']');
}

void append_motion(std::string& out, const JobState& job) {
  out.append(",\"motion\":{\"speed_percent\":");
  web_detail::number(out, job.speed_known, job.speed_percent);
  out.append(",\"flow_percent\":");
  web_detail::number(out, job.flow_known, job.flow_percent);
  out.append(",\"fan_percent\":");
  web_detail::number(out, job.fan_known, job.fan_percent);
  out.append(",\"nozzle_power_percent\":");
  // A negative active_toolhead means none is named, and slot 0 is used instead.
  const std::size_t power_index = job.active_toolhead < 0 ? 0 : static_cast<std::size_t>(job.active_toolhead);
  // The bounds test must come first, since it stops the later operands from reading a slot outside
  // the counted ones. The argument below repeats the guard because it is evaluated whether or not
  // the power is known. A power of 0.35 is written as 35.
  const bool power_known = power_index < counted_toolheads(job) && job.toolheads[power_index].present &&
                           job.toolheads[power_index].power_known;
  web_detail::number(out, power_known, power_known ? job.toolheads[power_index].power * 100.0f : 0.0f);
  out.append(",\"bed_power_percent\":");
  web_detail::number(out, job.bed_power_known, job.bed_power * 100.0f);
  out.append(",\"x_mm\":");
  // position_known vouches for the three axes together; the flag of a single axis covers a printer
  // that knows just part of its position.
  web_detail::number(out, job.position_known || job.x_known, job.x_mm);
  out.append(",\"y_mm\":");
  web_detail::number(out, job.position_known || job.y_known, job.y_mm);
  out.append(",\"z_mm\":");
  web_detail::number(out, job.position_known || job.z_known, job.z_mm);
  out.push_back('}');
}

// Writes no leading comma, so the caller places the separators. An empty entry still takes its
// place, which keeps the second value at index 1.
void append_stage_pair(std::string& out, const char* key, const std::array<std::optional<float>, 2>& pair) {
  out.push_back('"');
  out.append(key);
  out.append("\":[");
  optional_number(out, pair[0]);
  out.push_back(',');
  optional_number(out, pair[1]);
  out.push_back(']');
}

void append_layer_settings(std::string& out, const char* key, const ResinLayerSettings& s) {
  out.append(",\"");
  out.append(key);
  out.append("\":{");
  append_stage_pair(out, "lift_mm", s.lift_mm);
  out.push_back(',');
  append_stage_pair(out, "retract_mm", s.retract_mm);
  out.push_back(',');
  append_stage_pair(out, "lift_mm_s", s.lift_mm_s);
  out.push_back(',');
  append_stage_pair(out, "retract_mm_s", s.retract_mm_s);
  out.push_back('}');
}

void append_optional_count(std::string& out, const std::optional<std::uint16_t>& value) {
  append_unsigned_or_null(out, value.has_value(), value.value_or(0));
}

void append_resin(std::string& out, const JobState& job) {
  const ResinPrintSettings& r = job.resin;
  out.append(",\"resin\":{\"profile_name\":");
  web_detail::string(out, r.profile_name, 160);
  out.append(",\"layer_height_mm\":");
  optional_number(out, r.layer_height_mm);
  out.append(",\"bottom_layers\":");
  append_optional_count(out, r.bottom_layers);
  out.append(",\"transition_layers\":");
  append_optional_count(out, r.transition_layers);
  out.append(",\"volume_ml\":");
  optional_number(out, r.volume_ml);
  out.append(",\"weight_g\":");
  optional_number(out, r.weight_g);
  out.append(",\"bottle_ml\":");
  // The bottle level and the feeder switch come from the job itself, not from the slice settings
  // around them.
  optional_number(out, job.bottle_ml);
  out.append(",\"feeder_enabled\":");
  web_detail::boolean(out, job.feeder_enabled.has_value(), job.feeder_enabled.value_or(false));
  append_layer_settings(out, "bottom", r.bottom);
  append_layer_settings(out, "normal", r.normal);
  out.push_back('}');
}

}  // namespace

std::string printer_web_details_json(const JobState& job, bool technology_resin) {
  // A resin printer has no nozzle or bed heater worth showing, whatever its
  // parser filled in.
  const bool fdm = !technology_resin;
  std::string out = "{\"temperatures\":{\"nozzle_c\":";
  web_detail::number(out, fdm && job.nozzle_current_known, job.nozzle_current_c);
  out.append(",\"nozzle_target_c\":");
  web_detail::number(out, fdm && job.nozzle_target_known, job.nozzle_target_c);
  out.append(",\"bed_c\":");
  web_detail::number(out, fdm && job.bed_current_known, job.bed_current_c);
  out.append(",\"bed_target_c\":");
  web_detail::number(out, fdm && job.bed_target_known, job.bed_target_c);
  out.append(",\"chamber_c\":");
  web_detail::number(out, job.chamber_current_known, job.chamber_current_c);
  out.append(",\"chamber_target_c\":");
  // The chamber target is passed on for resin printers alone; a filament printer gets null here
  // even when the job holds a value.
  if (technology_resin) {
    optional_number(out, job.chamber_target_c);
  } else {
    out.append("null");
  }
  out.push_back('}');
  if (technology_resin) {
    append_resin(out, job);
  } else {
    append_nozzles(out, job);
    append_motion(out, job);
  }
  out.push_back('}');
  return out;
}

}  // namespace tessaline::core
