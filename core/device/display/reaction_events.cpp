/*
 * Holds the table of reaction events and looks rows up by id or by activity. The id lookup scans
 * the table, while the activity lookup computes a row number, so the row order must follow the
 * numeric values of PrinterActivity from 1 upward. Returned pointers refer to constant static data
 * and need no freeing.
 */
#include "core/device/display/reaction_events.h"

#include <array>
#include <cstdint>

namespace tessaline::core {
namespace {

using A = PrinterActivity;

constexpr std::array<ReactionEvent, reaction_event_count> events{{
    {"standby", "Standby", A::standby},
    {"preparing", "Preparing", A::preparing},
    {"nozzle-heating", "Heating nozzle", A::nozzle_heating},
    {"bed-heating", "Heating bed", A::bed_heating},
    {"homing", "Homing toolhead", A::homing},
    {"bed-leveling", "Leveling the bed", A::bed_leveling},
    {"nozzle-cleaning", "Cleaning nozzle", A::nozzle_cleaning},
    {"calibrating", "Calibrating", A::calibrating},
    {"filament-changing", "Changing filament", A::filament_changing},
    {"filament-unloading", "Unloading filament", A::filament_unloading},
    {"filament-loading", "Loading filament", A::filament_loading},
    {"filament-purging", "Purging filament", A::filament_purging},
    {"printing", "Printing", A::printing},
    {"paused", "Paused", A::paused},
    {"completed", "Complete", A::completed},
    {"failed", "Failed", A::failed},
    {"cancelled", "Cancelled", A::cancelled},
    {"unavailable", "Unavailable", A::none},
}};

// The fallback row has to stay last, because the index arithmetic sends unmatched values here.
constexpr std::size_t unavailable_index = reaction_event_count - 1;

}  // namespace

std::span<const ReactionEvent, reaction_event_count> reaction_events() { return events; }

const ReactionEvent* reaction_event(std::string_view id) {
  for (const ReactionEvent& e : events) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const ReactionEvent* reaction_event(PrinterActivity activity) { return &events[reaction_event_index(activity)]; }

std::size_t reaction_event_index(PrinterActivity activity) {
  const auto v = static_cast<std::uint8_t>(activity);
  // Value 1 gives row 0 and value 17 gives row 16; 0, 18 and above give row 17.
  return v >= 1 && v <= unavailable_index ? v - 1u : unavailable_index;
}

}  // namespace tessaline::core
