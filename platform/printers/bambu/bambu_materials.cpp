/*
 * Merges one report into the job state carried over from the last one. Unit slots and external
 * spools are replaced when the report lists them, kept when it leaves them out and cleared on an
 * explicit null. The feeding marks are then settled in steps: tray_now sets them, selections
 * gathered from the device object override them, and the active toolheads finally copy the
 * material of whatever feeds. The compatibility slot is a copy picked from the external spools, so
 * it is picked again after the marks change.
 */
#include "platform/printers/bambu/bambu_materials.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/hex_text.h"
#include "platform/json/json_read.h"
#include "platform/printers/bambu/bambu_report_values.h"
#include "platform/printers/bambu/bambu_toolheads.h"

namespace tessaline::platform::bambu {
namespace {

using core::JobState;
using core::MaterialSlot;
using core::MaterialSystem;

// This caps the slots of all units together, not those of one unit.
constexpr std::size_t max_unit_slots = 64;
constexpr std::size_t max_virtual_slots = 16;
constexpr std::int64_t max_unit_id = 255;
constexpr std::int64_t max_tray_id = 15;
constexpr std::int32_t external_unit = 255;
constexpr std::int64_t external_tray_now = 254;  // tray_now: an external spool feeds
constexpr std::int32_t any_external_tray = 254;  // an extruder's selection: any external spool
constexpr std::size_t material_text_cap = 64;
constexpr std::size_t color_text_cap = 16;

// "tray_now" of the AMS object: the position that feeds, when reported.
struct TrayNow {
  bool present = false;
  // Without a report the value stays -1, which matches no position: names_slot refuses negative
  // values and accepted spool ids start at 0.
  std::int64_t value = -1;
};

std::int64_t whole(double value) {
  return integer_part(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

// An entry's "id" as an integer, else its position.
std::int64_t entry_id(const cJSON* entry, std::int64_t position) {
  double id = 0.0;
  return read_number(entry, "id", id) ? whole(id) : position;
}

const cJSON* first_string(const cJSON* object, std::string_view first, std::string_view second) {
  const cJSON* value = member(object, first);
  // A first member that is present but is not a string still falls through to the second.
  if (cJSON_IsString(value)) return value;
  value = member(object, second);
  return cJSON_IsString(value) ? value : nullptr;
}

// "RRGGBB" (opaque) or "RRGGBBAA", after one optional "#"; 0 for anything else.
std::uint32_t color_from(const cJSON* value) {
  std::string text = platform::text(value, color_text_cap);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6 && digits.size() != 8) return 0;
  std::uint32_t color = 0;
  for (const char c : digits) {
    const int nibble = core::hex_digit_value(c);
    if (nibble < 0) return 0;
    color = (color << 4) | static_cast<std::uint32_t>(nibble);
  }
  // Alpha sits in the lowest byte, so "#FF8000" becomes 0xFF8000FF. Eight digits are taken as they
  // stand, which means "00000000" gives 0, the same value as unreadable text.
  return digits.size() == 6 ? (color << 8) | 0xFFu : color;
}

// A spool without a readable tag reports "remain": -1, which means
// "unknown", not "empty": it stays unknown, as does any negative value.
std::int32_t remaining_from(const cJSON* tray) {
  double value = 0.0;
  if (!read_number(tray, "remain", value) && !read_number(tray, "remaining", value)) return -1;
  if (value < 0.0) return -1;
  return static_cast<std::int32_t>(integer_part(value, 0, 100));
}

MaterialSlot material_slot_from(const cJSON* tray, std::int32_t unit, std::int32_t slot) {
  MaterialSlot out;
  out.source_unit = unit;
  out.source_slot = slot;
  // A slot counts as filled once its entry carries a type or color member under either name. An
  // entry with nothing but an id is an empty slot, and callers never mark such a slot as feeding.
  out.installed = member(tray, "tray_type") != nullptr || member(tray, "tray_color") != nullptr ||
                  member(tray, "type") != nullptr || member(tray, "color") != nullptr;
  out.material = platform::text(first_string(tray, "tray_type", "type"), material_text_cap);
  out.color = color_from(first_string(tray, "tray_color", "color"));
  out.remaining_percent = remaining_from(tray);
  return out;
}

// Whether a unit slot is the position tray_now names: unit * 4 + tray for the
// first 64 four-tray units, or the unit in the high and the tray in the low byte.
bool names_slot(std::int64_t tray_now, std::int64_t unit, std::int64_t tray) {
  if (tray_now < 0) return false;
  // Unit 1, tray 2 is named by 1 * 4 + 2 = 6 in the first form and by 0x0102 = 258 in the second.
  if (unit >= 0 && unit <= 63 && tray >= 0 && tray <= 3 && unit * 4 + tray == tray_now) return true;
  return (((unit & 0xFF) << 8) | (tray & 0xFF)) == tray_now;
}

const MaterialSlot* find_slot(const std::vector<MaterialSlot>& slots, std::int32_t unit, std::int32_t tray) {
  for (const MaterialSlot& slot : slots) {
    // The pointer leads into the vector and is valid only until that vector changes.
    if (slot.source_unit == unit && slot.source_slot == tray) return &slot;
  }
  return nullptr;
}

// An array replaces the whole slot list, so a unit or tray missing from it disappears. The new
// list is built aside because the old one is still searched for earlier feeding marks; it is moved
// into place only at the end.
void merge_units(const cJSON* units, const TrayNow& tray_now, MaterialSystem& materials) {
  if (cJSON_IsNull(units)) {
    materials.slots.clear();
    return;
  }
  if (!cJSON_IsArray(units)) return;
  std::vector<MaterialSlot> slots;
  // Four trays per unit is only an estimate for the reservation; units with more trays still fit,
  // up to the cap.
  slots.reserve(std::min<std::size_t>(4 * static_cast<std::size_t>(cJSON_GetArraySize(units)), max_unit_slots));
  std::int64_t unit_position = 0;
  // The position advances for skipped units too, so a third unit without an id is always unit 2.
  for (const cJSON* unit = units->child; unit != nullptr; unit = unit->next, ++unit_position) {
    const std::int64_t unit_id = entry_id(unit, unit_position);
    if (unit_id < 0 || unit_id > max_unit_id) continue;
    const cJSON* trays = member(unit, "tray");
    if (!cJSON_IsArray(trays)) continue;
    std::int64_t tray_position = 0;
    for (const cJSON* tray = trays->child; tray != nullptr; tray = tray->next, ++tray_position) {
      const std::int64_t tray_id = entry_id(tray, tray_position);
      // Once the cap is reached, the remaining trays are passed over and the slots already
      // collected are kept.
      if (tray_id < 0 || tray_id > max_tray_id || slots.size() >= max_unit_slots) continue;
      MaterialSlot slot =
          material_slot_from(tray, static_cast<std::int32_t>(unit_id), static_cast<std::int32_t>(tray_id));
      if (!slot.installed) {
        slot.feeding = false;
      } else if (tray_now.present) {
        slot.feeding = names_slot(tray_now.value, unit_id, tray_id);
      } else {
        // A report without tray_now keeps what the last one said.
        const MaterialSlot* before = find_slot(materials.slots, slot.source_unit, slot.source_slot);
        slot.feeding = before != nullptr && before->feeding;
      }
      slots.push_back(std::move(slot));
    }
  }
  materials.slots = std::move(slots);
}

void merge_single_external(const cJSON* print, const TrayNow& tray_now, MaterialSystem& materials) {
  const cJSON* spool = member(print, "vt_tray");
  if (cJSON_IsNull(spool)) {
    materials.external_spools.clear();
    return;
  }
  if (!cJSON_IsObject(spool)) return;
  MaterialSlot slot = material_slot_from(spool, external_unit, 0);
  slot.feeding = slot.installed &&
                 (tray_now.present ? tray_now.value == external_tray_now : materials.compatibility_slot.feeding);
  // A single spool replaces the whole list, including any virtual slots from an earlier report.
  materials.external_spools.assign(1, std::move(slot));
}

// This runs after merge_single_external, so when a report carries both forms the virtual list
// wins.
void merge_virtual_slots(const cJSON* print, const TrayNow& tray_now, MaterialSystem& materials) {
  const cJSON* device = member(print, "device");
  const cJSON* last = member(member(device, "ams"), "vir_slot");
  const cJSON* list = nullptr;
  // The first candidate that is an array decides, even an empty one, which then leaves no external
  // spools.
  for (const cJSON* candidate : {member(print, "vir_slot"), member(device, "vir_slot"), last}) {
    if (cJSON_IsArray(candidate)) {
      list = candidate;
      break;
    }
  }
  if (list == nullptr) {
    // Only the member under the device's "ams" clears the list with a null, and only if none of
    // the three places holds an array.
    if (cJSON_IsNull(last)) materials.external_spools.clear();
    return;
  }
  std::vector<MaterialSlot> spools;
  spools.reserve(std::min<std::size_t>(static_cast<std::size_t>(cJSON_GetArraySize(list)), max_virtual_slots));
  std::int64_t position = 0;
  for (const cJSON* entry = list->child; entry != nullptr && spools.size() < max_virtual_slots;
       entry = entry->next, ++position) {
    const std::int64_t id = entry_id(entry, position);
    if (id < 0 || id > max_unit_id) continue;
    MaterialSlot slot = material_slot_from(entry, external_unit, static_cast<std::int32_t>(id));
    // Without tray_now both comparisons fail, so the rebuilt spools start out as not feeding until
    // a selection marks them.
    slot.feeding = slot.installed && (tray_now.value == external_tray_now || id == tray_now.value);
    spools.push_back(std::move(slot));
  }
  materials.external_spools = std::move(spools);
}

void select_external_compatibility_slot(MaterialSystem& materials) {
  // Starting from an empty slot drops the old pick when no external spool is installed any more.
  materials.compatibility_slot = MaterialSlot{};
  const MaterialSlot* chosen = nullptr;
  for (const MaterialSlot& spool : materials.external_spools) {
    // The first installed spool that feeds ends the search; failing that, the first installed one
    // is used. With spools A and B installed and only B feeding, B is chosen.
    if (spool.installed && spool.feeding) {
      chosen = &spool;
      break;
    }
    if (spool.installed && chosen == nullptr) chosen = &spool;
  }
  if (chosen != nullptr) materials.compatibility_slot = *chosen;
}

void apply_selections(const std::vector<MaterialSelection>& selections, MaterialSystem& materials) {
  // Selections replace the marks from tray_now rather than add to them, so everything is cleared
  // first. Several selections may then mark several slots.
  for (MaterialSlot& slot : materials.slots) slot.feeding = false;
  for (MaterialSlot& spool : materials.external_spools) spool.feeding = false;
  for (const MaterialSelection& selection : selections) {
    for (MaterialSlot& slot : materials.slots) {
      if (slot.installed && slot.source_unit == selection.unit && slot.source_slot == selection.tray) {
        slot.feeding = true;
      }
    }
    for (MaterialSlot& spool : materials.external_spools) {
      // Unit 255 and tray 254 act as wildcards for external spools. Unit 255 with tray 254 marks
      // every installed one, while unit 255 with tray 1 marks only those whose slot is 1.
      const bool unit = selection.unit == external_unit || spool.source_unit == selection.unit;
      const bool tray = selection.tray == any_external_tray || spool.source_slot == selection.tray;
      if (spool.installed && unit && tray) spool.feeding = true;
    }
  }
  // The marks have just changed, so the copy picked earlier may be out of date.
  select_external_compatibility_slot(materials);
}

void load(core::ToolheadState& head, const MaterialSlot& slot) {
  head.material = slot.material;
  head.color = slot.color;
  head.filament_known = true;
  head.filament_detected = true;
}

// The active toolhead shows what feeds it; an external spool wins over a unit slot.
void apply_toolhead_materials(JobState& job) {
  const MaterialSystem& materials = job.materials;
  for (std::size_t i = 0; i < job.toolhead_count && i < job.toolheads.size(); ++i) {
    core::ToolheadState& head = job.toolheads[i];
    // An inactive toolhead keeps the material it showed before.
    if (!head.active) continue;
    // Clearing first makes an active toolhead with nothing feeding it show no material, instead of
    // the one from an earlier report.
    head.material.clear();
    head.color = 0;
    head.filament_known = false;
    head.filament_detected = false;
    const auto feeding = [](const MaterialSlot& slot) { return slot.feeding; };
    if (auto slot = std::find_if(materials.slots.begin(), materials.slots.end(), feeding);
        slot != materials.slots.end()) {
      load(head, *slot);
    }
    // This comes second so that its load overwrites the one from a unit slot.
    if (auto spool = std::find_if(materials.external_spools.begin(), materials.external_spools.end(), feeding);
        spool != materials.external_spools.end()) {
      load(head, *spool);
    }
  }
}

}  // namespace

void merge_materials_and_toolheads(const cJSON* print, JobState& job, const PrintLevelFacts& facts) {
  MaterialSystem& materials = job.materials;
  const cJSON* ams = member(print, "ams");
  TrayNow tray_now;
  double now_value = 0.0;
  if (read_number(ams, "tray_now", now_value)) {
    tray_now.present = true;
    tray_now.value = whole(now_value);
  }
  merge_units(member(ams, "ams"), tray_now, materials);
  merge_single_external(print, tray_now, materials);
  merge_virtual_slots(print, tray_now, materials);
  // The merges leave a list alone when the report omits it, so this pass is what moves the marks
  // when only tray_now changed. Going from 0 to 1 shifts the mark from tray 0 to tray 1 of unit 0
  // on slots carried over from before.
  if (tray_now.present) {
    for (MaterialSlot& slot : materials.slots) {
      slot.feeding = slot.installed && names_slot(tray_now.value, slot.source_unit, slot.source_slot);
    }
    for (MaterialSlot& spool : materials.external_spools) {
      spool.feeding = spool.installed && tray_now.value == external_tray_now;
    }
  }
  // This must follow merge_single_external, which still reads the previous pick, and the pass
  // above, which sets the marks it chooses by.
  select_external_compatibility_slot(materials);

  std::vector<MaterialSelection> selections;
  const cJSON* device = member(print, "device");
  if (cJSON_IsObject(device)) merge_device(device, job, facts, selections);
  // With no selections the marks from tray_now stand.
  if (!selections.empty()) apply_selections(selections, materials);
  merge_print_level_nozzle(job, facts);
  merge_nozzle_diameters(print, job);
  // This comes last because it copies from the slots and needs their final feeding marks.
  apply_toolhead_materials(job);
}

}  // namespace tessaline::platform::bambu
