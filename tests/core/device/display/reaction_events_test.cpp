/*
 * Checks the table of 18 reaction events and its lookups by activity and by id. Activity values 1
 * to 17 sit at index value - 1, and the last row stands for no activity. Rows are compared by
 * address, so the lookups must point into the same table that reaction_events() exposes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/device/display/reaction_events.h"
#include "core/documents/unified_json_text.h"
#include "core/model/job_labels.h"

using namespace tessaline::core;

TEST(ReactionEvents, EachActivityHasItsRowWithTheDisplayLabel) {
  const auto events = reaction_events();
  ASSERT_EQ(events.size(), 18u);
  for (std::uint8_t value = 1; value <= 17; ++value) {
    const auto activity = static_cast<PrinterActivity>(value);
    const ReactionEvent& row = events[value - 1];
    EXPECT_EQ(row.activity, activity);
    EXPECT_EQ(row.label, printer_activity_label(activity));
    // The id is the API id with hyphens for underscores.
    std::string api = printer_activity_api_id(activity);
    for (char& c : api) c = c == '_' ? '-' : c;
    EXPECT_EQ(row.id, api);
    EXPECT_EQ(reaction_event(activity), &row);
    EXPECT_EQ(reaction_event_index(activity), value - 1u);
    EXPECT_EQ(reaction_event(row.id), &row);
  }
  EXPECT_EQ(events[17].id, "unavailable");
  EXPECT_EQ(events[17].label, "Unavailable");
  EXPECT_EQ(events[17].activity, PrinterActivity::none);
}

TEST(ReactionEvents, Lookups) {
  const auto events = reaction_events();
  // These values lie outside 1 to 17 and fall back to the last row, whereas an unknown id gives
  // null.
  for (const int value : {0, 18, 255}) {
    EXPECT_EQ(reaction_event(static_cast<PrinterActivity>(value)), &events[17]) << int(value);
    EXPECT_EQ(reaction_event_index(static_cast<PrinterActivity>(value)), 17u) << int(value);
  }
  const ReactionEvent* completed = reaction_event("completed");
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed, &events[14]);
  EXPECT_EQ(completed->label, "Complete");
  EXPECT_EQ(reaction_event("unavailable"), &events[17]);
  // Ids match exactly: case, underscores and a trailing space count, and a label is not accepted
  // as an id.
  for (const char* id : {"Nozzle-Heating", "nozzle_heating", "", "completed ", "complete"}) {
    EXPECT_EQ(reaction_event(std::string_view(id)), nullptr) << id;
  }
}
