#pragma once
// The display's reaction events: one per printer activity, plus one for a
// printer that cannot be reached. Constant data; lookups never fail.
#include <cstddef>
#include <span>
#include <string_view>

#include "core/model/printer_enums.h"

namespace tessaline::core {

struct ReactionEvent {
  std::string_view id;     // hyphenated, such as "nozzle-heating"
  std::string_view label;  // English, as printer_activity_label gives it
  PrinterActivity activity;
};

inline constexpr std::size_t reaction_event_count = 18;

std::span<const ReactionEvent, reaction_event_count> reaction_events();
// The event with exactly this id, or null.
const ReactionEvent* reaction_event(std::string_view id);
// The event of an activity; the "unavailable" event for none and for values
// outside the activities.
const ReactionEvent* reaction_event(PrinterActivity activity);
std::size_t reaction_event_index(PrinterActivity activity);

}  // namespace tessaline::core
