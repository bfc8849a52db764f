/*
 * Builds the nozzles and materials JSON documents by appending fragments to one string, so commas
 * and braces are placed by hand. Both builders open with the shared head, which leaves the object
 * open, and add the freshness members before their own arrays. Toolheads and material slots then
 * go through one writer per element, and readings that are not known come out as null rather than
 * as a made-up number. The material system name is chosen from the protocol and, for Moonraker
 * printers, from the maker's name.
 */
#include "core/documents/unified_nozzles_materials.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/documents/unified_json_text.h"
#include "core/text/ascii_text.h"

namespace tessaline::core {
namespace {

// Zero means no color and gives null, so a stored value of 0 can never appear as "#00000000".
void append_color(std::string& out, std::uint32_t color) {
  if (color == 0) {
    out.append("null");
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  out.append("\"#");
  // Goes from the highest four bits down to the lowest, which always yields eight digits with
  // leading zeros: 0x00FF8040 becomes "#00FF8040".
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(color >> shift) & 0x0Fu]);
  out.push_back('"');
}

// Counts and percentages that use a negative value for "not reported".
void append_count_or_null(std::string& out, std::int32_t value) {
  // The value is tested before the cast because a negative number cast to uint64_t would turn into
  // a huge count. So -1 gives null, while 0 is a real reading and gives 0.
  append_unsigned_or_null(out, value >= 0, value >= 0 ? static_cast<std::uint64_t>(value) : 0);
}

// The id comes from the position in its own list, so "slot-0" and "external-0" can both occur in
// one document.
void append_slot(std::string& out, const MaterialSlot& slot, std::size_t index, bool external) {
  out.append(external ? "{\"id\":\"external-" : "{\"id\":\"slot-");
  append_unsigned(out, index);
  out.append("\",\"installed\":");
  append_bool(out, slot.installed);
  out.append(",\"feeding\":");
  append_bool(out, slot.feeding);
  out.append(",\"material\":");
  append_text_or_null(out, slot.material);
  out.append(",\"color\":");
  append_color(out, slot.color);
  out.append(",\"remaining_percent\":");
  // Only the upper end is capped here. 130 becomes 100, while -1 passes through min unchanged and
  // is then written as null.
  append_count_or_null(out, std::min(slot.remaining_percent, 100));
  out.append(",\"source_unit\":");
  append_count_or_null(out, slot.source_unit);
  out.append(",\"source_slot\":");
  append_count_or_null(out, slot.source_slot);
  out.push_back('}');
}

// Slots that are not installed are written too, which keeps each id equal to the vector index. An
// empty vector gives [].
void append_slots(std::string& out, const std::vector<MaterialSlot>& slots, bool external) {
  out.push_back('[');
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_slot(out, slots[i], i, external);
  }
  out.push_back(']');
}

// Leaves the object open and writes no trailing comma; the caller adds the comma before the next
// member and the closing brace.
void append_document_head(std::string& out, const UnifiedPrinterView& view) {
  out.append("{\"api_version\":\"v1\",\"printer_id\":");
  append_unsigned(out, view.id);
}

// Writes bare members with no comma at either end, so the caller must supply the separators around
// them.
void append_freshness(std::string& out, const UnifiedPrinterView& view) {
  out.append("\"detail_level\":\"");
  out.append(detail_level_api_id(view.detail_level));
  out.append("\",\"stale\":");
  append_bool(out, view.stale);
  out.append(",\"updated_at_ms\":");
  append_unsigned(out, view.updated_at_ms);
}

void append_nozzle(std::string& out, const ToolheadState& t, std::size_t index) {
  out.append("{\"id\":\"T");
  append_unsigned(out, index);
  out.append("\",\"active\":");
  append_bool(out, t.active);
  out.append(",\"state\":");
  append_text_or_null(out, t.state);
  out.append(",\"diameter_mm\":");
  // A diameter of zero or less counts as not reported and gives null; NaN fails the comparison and
  // does the same.
  append_nullable_float(out, t.diameter_mm > 0.0f, t.diameter_mm);
  out.append(",\"temperature\":{\"current_c\":");
  append_nullable_float(out, t.current_known, t.current_c);
  out.append(",\"target_c\":");
  append_nullable_float(out, t.target_known, t.target_c);
  out.append("},\"material\":{\"type\":");
  append_text_or_null(out, t.material);
  out.append(",\"color\":");
  append_color(out, t.color);
  out.append("},\"filament_detected\":");
  // Three outcomes: true, false, or null when the detection state is not known, so a client can
  // tell "no filament" from "no report".
  if (t.filament_known) {
    append_bool(out, t.filament_detected);
  } else {
    out.append("null");
  }
  out.push_back('}');
}

}  // namespace

const char* material_system_id(PrinterProtocol protocol, std::string_view manufacturer, std::string_view brand) {
  switch (protocol) {
    case PrinterProtocol::bambu_lan:
      return "ams_or_ams_lite";
    case PrinterProtocol::anycubic_kobra_signed:
      return "ace_pro";
    case PrinterProtocol::moonraker:
      // A match on either name is enough, whatever the letter case. The names are looked at for
      // Moonraker only.
      if (ascii_equal_ignoring_case(manufacturer, "creality") || ascii_equal_ignoring_case(brand, "creality")) {
        return "cfs";
      }
      return "material_system";
    default:
      return "material_system";
  }
}

std::string unified_api_nozzles_json(const UnifiedPrinterView& view) {
  const JobState& job = view.job;
  std::string out;
  append_document_head(out, view);
  out.push_back(',');
  append_freshness(out, view);
  out.append(",\"nozzles\":[");
  // Tracks whether an element has been written, since the index cannot decide the comma: with T0
  // absent and T1 present, T1 comes first and must have no comma before it.
  bool written = false;
  // The reported count is limited to the container's size, so a larger number cannot make the loop
  // read past the end.
  const std::size_t count = std::min<std::size_t>(job.toolhead_count, job.toolheads.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!job.toolheads[i].present) continue;
    if (written) out.push_back(',');
    // Passes the original index, not a running number, so a nozzle keeps its id when an earlier
    // toolhead is absent.
    append_nozzle(out, job.toolheads[i], i);
    written = true;
  }
  // A printer that reports no toolheads but an active one still has its
  // single nozzle, described by the job's own nozzle temperatures.
  if (!written && view.detail_level == 1 && job.active_toolhead >= 0) {
    out.append("{\"id\":\"T0\",\"active\":true,\"state\":null,\"diameter_mm\":null,\"temperature\":{\"current_c\":");
    append_nullable_float(out, job.nozzle_current_known, job.nozzle_current_c);
    out.append(",\"target_c\":");
    append_nullable_float(out, job.nozzle_target_known, job.nozzle_target_c);
    out.append("},\"material\":{\"type\":null,\"color\":null},\"filament_detected\":null}");
  }
  out.append("]}");
  return out;
}

std::string unified_api_materials_json(const UnifiedPrinterView& view) {
  const MaterialSystem& materials = view.job.materials;
  const bool available =
      view.detail_level == 1 && (!materials.slots.empty() || !materials.external_spools.empty());
  std::string out;
  append_document_head(out, view);
  out.append(",\"available\":");
  append_bool(out, available);
  out.push_back(',');
  append_freshness(out, view);
  out.append(",\"system\":");
  if (!available) {
    out.append("null");
  } else {
    out.push_back('"');
    // With external spools alone there is no multi-slot unit to name, hence "external_spool";
    // Bambu printers keep their system name even then.
    out.append(materials.slots.empty() && view.protocol != PrinterProtocol::bambu_lan
                   ? "external_spool"
                   : material_system_id(view.protocol, view.manufacturer, view.brand));
    out.push_back('"');
  }
  out.append(",\"slots\":");
  // Both arrays are written whatever the value of available, so the document has the same members
  // in every case.
  append_slots(out, materials.slots, false);
  out.append(",\"external_spools\":");
  append_slots(out, materials.external_spools, true);
  out.push_back('}');
  return out;
}

}  // namespace tessaline::core
