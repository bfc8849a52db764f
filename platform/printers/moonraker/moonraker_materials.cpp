/*
 * Fills a job's toolheads and material slots from a parsed status reply. Toolheads come first,
 * because the box and rack steps read the toolhead count and presence they set and then overwrite
 * the filament fields of toolhead 0. Material codes and colour texts go through converters that
 * answer empty or 0 for what they cannot read. Slots and spools are appended, so filling the same
 * job twice would list them twice.
 */
#include "platform/printers/moonraker/moonraker_materials.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "core/text/ascii_text.h"
#include "platform/json/json_read.h"
#include "platform/printers/moonraker/moonraker_json.h"

namespace tessaline::platform {
namespace {

using moonraker_json::element;
using moonraker_json::read_measure;
using moonraker_json::string_member;

struct CrealityMaterial {
  std::uint32_t code;
  std::string_view name;
};

constexpr std::array<CrealityMaterial, 38> creality_materials{{
    {1, "PLA"},
    {2, "PLA-Silk"},
    {3, "PETG"},
    {4, "ABS"},
    {5, "TPU"},
    {6, "PLA-CF"},
    {7, "ASA"},
    {8, "PA"},
    {9, "PA-CF"},
    {10, "BVOH"},
    {11, "PVA"},
    {12, "HIPS"},
    {13, "PET-CF"},
    {14, "PETG-CF"},
    {17, "PPS"},
    {18, "PPS-CF"},
    {19, "PP"},
    {20, "PET"},
    {21, "PC"},
    {27, "PETG-GF"},
    {32, "PCTG"},
    {1001, "Hyper PLA"},
    {2001, "Hyper PLA-CF"},
    {3001, "Hyper ABS"},
    {4001, "CR-PLA"},
    {5001, "CR-Silk"},
    {6001, "CR-PETG"},
    {6002, "Hyper PETG"},
    {6003, "Hyper PETG-CF"},
    {6004, "Hyper PETG-GF"},
    {7001, "CR-ABS"},
    {7002, "Hyper PC"},
    {8001, "Ender-PLA"},
    {9001, "EN-PLA+"},
    {9002, "ENDER FAST PLA"},
    {10001, "HP-TPU"},
    {11001, "CR-Nylon"},
    {19001, "HP-ASA"},
}};

constexpr std::size_t max_code_digits = 6;
constexpr std::size_t max_metadata_material = 24;
constexpr std::size_t creality_units = 4;
constexpr std::size_t slots_per_unit = 4;

// Hexadecimal digits only, fitting 64 bits: no blank, sign or "0x" slips
// through, and an overlong text is refused rather than saturated.
std::optional<std::uint64_t> hex_digits(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  // Parsing stops at the first foreign character without an error: "12G4" reads as 0x12. Only the
  // check that the end was reached refuses it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A unit slot counts as loaded when its code is a real (non-zero) code.
bool material_code_set(std::string_view code) {
  // "000000" means no material here, while an unlisted code such as "15" still counts as set
  // although it has no name.
  return !code.empty() && code.size() <= max_code_digits && core::ascii_digits(code) &&
         code.find_first_not_of('0') != std::string_view::npos;
}

// Guards free text from the job's metadata. Characters outside this set refuse the whole text, so
// a list such as "PLA;PETG" is not taken as one material.
bool metadata_material_ok(std::string_view text) {
  if (text.empty() || text.size() > max_metadata_material) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '+' || c == ' ';
  });
}

std::string element_string(const cJSON* array, std::size_t index) {
  const cJSON* node = element(array, index);
  if (!cJSON_IsString(node) || node->valuestring == nullptr) return {};
  return node->valuestring;
}

// Loaded filament reported by the single filament sensor, if it says.
std::optional<bool> sensor_detected(const cJSON* status) {
  const cJSON* detected =
      member(member(status, "filament_switch_sensor filament_sensor"), "filament_detected");
  // No answer is kept apart from "not detected", because callers derive from it whether the
  // filament state is known at all.
  if (!cJSON_IsBool(detected)) return std::nullopt;
  return cJSON_IsTrue(detected);
}

// One boolean pin, even a false one, sets `seen`. The index is that of the last active pin, so it
// means something only when the count is exactly 1.
struct ToolPins {
  bool seen = false;
  int active_count = 0;
  int active_index = -1;
};

// Returns the active toolhead index.
int fill_toolheads(const cJSON* status, const std::vector<std::string>& tool_objects, core::JobState& job,
                   ToolPins& pins) {
  // Extra tool objects are dropped here; the loops over toolheads rely on this count to stay
  // within core::max_toolheads.
  job.toolhead_count = static_cast<std::uint8_t>(std::min(tool_objects.size(), core::max_toolheads));
  const std::string extruder = string_member(member(status, "toolhead"), "extruder");
  const cJSON* task = member(status, "print_task_config");
  const cJSON* types = member(task, "filament_type");
  const cJSON* colors = member(task, "filament_color_rgba");
  const cJSON* exists = member(task, "filament_exist");
  int extruder_match = -1;

  for (std::size_t i = 0; i < job.toolhead_count; ++i) {
    core::ToolheadState& tool = job.toolheads[i];
    const cJSON* object = member(status, tool_objects[i]);
    tool.present = cJSON_IsObject(object);
    // A toolhead named by the printer matches only if its own object is in the status too.
    if (tool.present && extruder_match < 0 && extruder == tool_objects[i]) {
      extruder_match = static_cast<int>(i);
    }
    const cJSON* pin = member(object, "active_pin");
    if (cJSON_IsBool(pin)) {
      pins.seen = true;
      if (cJSON_IsTrue(pin)) {
        ++pins.active_count;
        pins.active_index = static_cast<int>(i);
      }
    }
    read_measure(member(object, "temperature"), tool.current_c, tool.current_known);
    read_measure(member(object, "target"), tool.target_c, tool.target_known);
    read_measure(member(object, "power"), tool.power, tool.power_known);
    tool.diameter_mm = moonraker_json::stored_float(member(object, "nozzle_diameter"));
    tool.state = string_member(object, "state");

    tool.material = element_string(types, i);
    // Left in place, "NONE" would pass the non-empty test below and mark the toolhead as loaded.
    if (tool.material == "NONE") tool.material.clear();
    const cJSON* exist = element(exists, i);
    // The printer's own flag outranks the guess from the material: "PLA" with a false flag keeps
    // its name but counts as unloaded, and its colour is not read. With neither, the filament
    // fields stay as the caller passed them.
    if (cJSON_IsBool(exist)) {
      tool.filament_known = true;
      tool.filament_detected = cJSON_IsTrue(exist);
    } else if (!tool.material.empty()) {
      tool.filament_known = tool.filament_detected = true;
    }
    if (tool.filament_detected) {
      const cJSON* color = element(colors, i);
      if (cJSON_IsString(color) && color->valuestring != nullptr) {
        tool.color = moonraker_filament_color(color->valuestring);
      }
    }
  }

  int active = -1;
  // Once a pin is seen, the pins alone decide: none or two active give -1, with no fallback to the
  // extruder name. Without pins the named extruder is used, then the first present toolhead, and
  // -1 if there is none.
  if (pins.seen) {
    if (pins.active_count == 1) active = pins.active_index;
  } else {
    active = extruder_match;
    if (active < 0) {
      for (std::size_t i = 0; i < job.toolhead_count; ++i) {
        if (job.toolheads[i].present) {
          active = static_cast<int>(i);
          break;
        }
      }
    }
  }
  return active;
}

// A single-spool rack: the spool is the compatibility slot and, with the
// material box switched off, also what toolhead 0 prints with.
void fill_filament_rack(const cJSON* status, const cJSON* job_metadata, core::JobState& job) {
  const cJSON* rack = member(status, "filament_rack");
  if (!cJSON_IsObject(rack) || job.toolhead_count != 1 || !job.toolheads[0].present) return;
  const cJSON* enable = member(member(status, "box"), "enable");
  // Only an explicit false or 0 counts as switched off; a missing `enable` is treated as a box in
  // use.
  const bool box_disabled = cJSON_IsFalse(enable) || (cJSON_IsNumber(enable) && enable->valuedouble == 0.0);
  const std::optional<bool> detected = sensor_detected(status);
  const std::string code = string_member(rack, "material_type");
  const std::string color = string_member(rack, "color_value");

  core::MaterialSlot slot;
  slot.material = creality_material(code);
  slot.color = creality_color(color);
  // Without a sensor reading the spool is listed but counts as neither installed nor feeding.
  slot.installed = slot.feeding = box_disabled && detected.value_or(false);
  // Copied before the move on the next line, which may empty the slot's texts.
  job.materials.compatibility_slot = slot;
  job.materials.external_spools.push_back(std::move(slot));
  if (!box_disabled) return;

  core::ToolheadState& tool = job.toolheads[0];
  tool.material = creality_material(code);
  // The job file's material is only a fallback for a code that is missing or unlisted.
  if (tool.material.empty()) {
    const std::string from_file = string_member(job_metadata, "filament_type");
    if (metadata_material_ok(from_file)) tool.material = from_file;
  }
  tool.filament_known = detected.has_value();
  tool.filament_detected = detected.value_or(false);
  // The colour is dropped only when the sensor says unloaded. With no sensor reading it is kept,
  // though the filament state is marked unknown.
  tool.color = tool.filament_known && !tool.filament_detected ? 0u : creality_color(color);
}

void fill_material_box(const cJSON* status, core::JobState& job) {
  const cJSON* box = member(status, "box");
  if (!cJSON_IsObject(box)) return;
  for (std::size_t n = 1; n <= creality_units; ++n) {
    const cJSON* unit = member(box, "T" + std::to_string(n));
    // Skipped units leave no placeholder: with T1 and T3 connected there are eight slots, from
    // source units 0 and 2. A slot's place in the list therefore does not tell its unit.
    if (string_member(unit, "state") != "connect" || string_member(unit, "type") != "CFS") continue;
    const cJSON* codes = member(unit, "material_type");
    const cJSON* colors = member(unit, "color_value");
    for (std::size_t j = 0; j < slots_per_unit; ++j) {
      const std::string code = element_string(codes, j);
      core::MaterialSlot slot;
      slot.source_unit = static_cast<std::int32_t>(n - 1);
      slot.source_slot = static_cast<std::int32_t>(j);
      slot.material = creality_material(code);
      slot.color = creality_color(element_string(colors, j));
      // A readable colour is enough without a code. Even black counts, since creality_color gives
      // it as 0x000000FF and keeps 0 for no colour.
      slot.installed = material_code_set(code) || slot.color != 0;
      job.materials.slots.push_back(std::move(slot));
    }
  }
  const std::optional<bool> detected = sensor_detected(status);
  // The one sensor can only be tied to a toolhead when there is just one. Without a reading, what
  // fill_toolheads found stands.
  if (job.toolhead_count == 1 && job.toolheads[0].present && detected) {
    core::ToolheadState& tool = job.toolheads[0];
    tool.filament_known = true;
    tool.filament_detected = *detected;
    if (!*detected) {
      tool.material.clear();
      tool.color = 0;
    }
  }
}

}  // namespace

// Compared as numbers, so leading zeros do not matter: "001001" and "1001" both give "Hyper PLA".
// A code not in the table, such as "15", gives an empty name.
std::string creality_material(std::string_view code) {
  if (code.empty() || code.size() > max_code_digits || !core::ascii_digits(code)) return {};
  std::uint32_t value = 0;
  std::from_chars(code.data(), code.data() + code.size(), value);  // six digits always fit
  for (const CrealityMaterial& entry : creality_materials) {
    if (entry.code == value) return std::string(entry.name);
  }
  return {};
}

// Accepts six hex digits, or seven when the first is "0": "#0FF8000" loses its "#" and "0" and
// becomes 0xFF8000FF. The low byte is an opaque alpha.
std::uint32_t creality_color(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() == 7) {
    if (text.front() != '0') return 0;
    text.remove_prefix(1);
  }
  if (text.size() != 6) return 0;
  const std::optional<std::uint64_t> rgb = hex_digits(text);
  if (!rgb) return 0;
  return (static_cast<std::uint32_t>(*rgb) << 8) | 0xFFu;
}

std::uint32_t moonraker_filament_color(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const std::optional<std::uint64_t> value = hex_digits(text);
  if (!value) return 0;
  // More than six digits are taken to carry their own alpha: "FF800080" stays 0xFF800080, while
  // "FF8000" is shifted and becomes 0xFF8000FF. Beyond eight digits only the low 32 bits remain.
  if (text.size() > 6) return static_cast<std::uint32_t>(*value & 0xFFFFFFFFu);
  return (static_cast<std::uint32_t>(*value) << 8) | 0xFFu;
}

// Returns whether the toolheads report active pins, which tells the caller if the active index, -1
// included, rests on pins or on the fallback.
bool fill_moonraker_toolheads(const cJSON* status, const std::vector<std::string>& tool_objects,
                              const cJSON* job_metadata, core::JobState& job) {
  ToolPins pins;
  const int active = fill_toolheads(status, tool_objects, job, pins);
  job.active_toolhead = active;
  // Writes the flag for each counted toolhead, so an index of -1 clears them all.
  for (std::size_t i = 0; i < job.toolhead_count; ++i) {
    job.toolheads[i].active = static_cast<int>(i) == active;
  }
  // The box's sensor rule first: with the box switched off the rack then
  // names toolhead 0's material even while the sensor reports it unloaded.
  fill_material_box(status, job);
  fill_filament_rack(status, job_metadata, job);
  return pins.seen;
}

}  // namespace tessaline::platform
