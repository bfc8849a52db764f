/*
 * Pins the exact text that the unified JSON helpers produce: escaped strings, nullable floats, the
 * connection object, enum identifiers and shortened job names. The local wrappers hand each writer
 * a string and return what it appended, so the tests compare whole outputs byte for byte. Enum
 * numbers outside the tables are cast in on purpose, to show that a value the code does not know
 * still yields a usable identifier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/text/job_name_display.h"
#include "core/documents/unified_json_text.h"
#include "core/documents/unified_printer_view.h"

using namespace tessaline::core;

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string nullable(bool known, float value) {
  std::string out = "x";  // the writers append; they never replace
  append_nullable_float(out, known, value);
  // Drops the seed character. A writer that replaced the string would lose its own first character
  // here, so null would come back as ull and the comparison would fail.
  return out.substr(1);
}

std::string connection(const UnifiedPrinterView& view) {
  std::string out;
  append_connection(out, view);
  return out;
}

}  // namespace

TEST(AppendJsonString, EscapesControlsQuotesAndBackslashesOnly) {
  EXPECT_EQ(json_string(""), "\"\"");
  EXPECT_EQ(json_string("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u0001\"");
  EXPECT_EQ(json_string("\b\n\f\r\x1b\x1f"), "\"\\b\\n\\f\\r\\u001b\\u001f\"");
  // Bytes from 0x7F up pass through untouched, even 0xFF, which can never occur in UTF-8: the
  // writer escapes but does not validate.
  EXPECT_EQ(json_string("caf\xC3\xA9 / \x7F \xFF"), "\"caf\xC3\xA9 / \x7F \xFF\"");
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the view would end
  // after the a.
  EXPECT_EQ(json_string(std::string_view("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(AppendNullableFloat, WritesAtMostTwoDecimalsOrNull) {
  constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf_f = std::numeric_limits<float>::infinity();
  // JSON has no NaN or infinity, so those become null even when known is true. Zeros are trimmed
  // only after the decimal point: 0.50 gives 0.5, but 100 keeps both of its zeros. Rounding comes
  // first, so 99.999 gives 100, and -0.001 gives -0 because the sign survives.
  struct Case {
    bool known;
    float value;
    const char* text;
  } cases[] = {
      {false, 3.0f, "null"},   {true, nan_f, "null"},   {true, inf_f, "null"},  {true, -inf_f, "null"},
      {true, 100.0f, "100"},   {true, 0.5f, "0.5"},     {true, 21.5f, "21.5"},  {true, 210.0f, "210"},
      {true, 0.004f, "0"},     {true, 99.999f, "100"},  {true, -0.001f, "-0"},  {true, 12.5f, "12.5"},
      {true, 0.0f, "0"},       {true, -40.25f, "-40.25"}, {true, 33.333f, "33.33"}, {true, 10.0f, "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(nullable(c.known, c.value), c.text) << c.value;
}

TEST(AppendNullableFloat, HugeValuesKeepEveryDigit) {
  // Written whole: the float nearest 1e30 and the largest finite float.
  EXPECT_EQ(nullable(true, 1e30f), "1000000015047466219876688855040");
  EXPECT_EQ(nullable(true, 1e29f), "100000001504746621987668885504");
  // The longest outputs are here: 39 digits, or 40 characters with the minus sign below. A shorter
  // fixed buffer in the writer would cut them. The final 0 belongs to the integer and must not be
  // trimmed.
  EXPECT_EQ(nullable(true, std::numeric_limits<float>::max()), "340282346638528859811704183484516925440");
  EXPECT_EQ(nullable(true, -std::numeric_limits<float>::max()), "-340282346638528859811704183484516925440");
  EXPECT_EQ(nullable(true, 1e20f), "100000002004087734272");
  EXPECT_EQ(nullable(true, std::numeric_limits<float>::denorm_min()), "0");
}

TEST(AppendConnection, DefaultViewAndOutOfTableValues) {
  UnifiedPrinterView view;
  EXPECT_TRUE(view.stale);
  EXPECT_EQ(view.print_events.stream_id, 0u);
  EXPECT_EQ(view.print_events.count, 0u);
  for (const PrintEvent& e : view.print_events.events) EXPECT_EQ(e.condition, PrinterCondition::unknown);
  EXPECT_EQ(connection(view),
            "{\"state\":\"stopped\",\"reachability\":\"unknown\",\"detail_level\":\"summary\",\"stale\":true,"
            "\"updated_at_ms\":0}");

  // One view is reused from here on, so each block inherits what the previous one set. State 7 has
  // no name and reads unknown, while detail level 2 falls back to summary.
  view.connection = static_cast<ConnectionState>(7);
  view.detail_level = 2;
  view.reachability = 2;
  view.stale = false;
  // The largest 64-bit value. Passing it through a double would round it to 18446744073709551616,
  // so this catches a writer that loses integer precision.
  view.updated_at_ms = 18446744073709551615u;
  EXPECT_EQ(connection(view),
            "{\"state\":\"unknown\",\"reachability\":\"offline\",\"detail_level\":\"summary\",\"stale\":false,"
            "\"updated_at_ms\":18446744073709551615}");

  // Stale and the timestamp are left over from the block above, which is why the expected text
  // repeats them.
  view.connection = ConnectionState::waiting_for_network;
  view.reachability = 1;
  view.detail_level = 1;
  EXPECT_EQ(connection(view),
            "{\"state\":\"waiting_for_network\",\"reachability\":\"online\",\"detail_level\":\"full\","
            "\"stale\":false,\"updated_at_ms\":18446744073709551615}");
}

TEST(ApiIdentifiers, TablesAndUnknowns) {
  EXPECT_STREQ(job_phase_api_id(JobPhase::unknown), "unknown");
  EXPECT_STREQ(job_phase_api_id(JobPhase::idle), "idle");
  EXPECT_STREQ(job_phase_api_id(JobPhase::cancelled), "cancelled");
  EXPECT_STREQ(job_phase_api_id(static_cast<JobPhase>(8)), "unknown");
  EXPECT_STREQ(printer_condition_api_id(PrinterCondition::normal), "normal");
  EXPECT_STREQ(printer_condition_api_id(PrinterCondition::error), "error");
  EXPECT_STREQ(printer_condition_api_id(PrinterCondition::unknown), "unknown");
  EXPECT_STREQ(printer_condition_api_id(static_cast<PrinterCondition>(200)), "unknown");
  // The none activity shares its text with out-of-table values, so a reader of the JSON cannot
  // tell the two apart.
  EXPECT_STREQ(printer_activity_api_id(PrinterActivity::none), "unknown");
  EXPECT_STREQ(printer_activity_api_id(PrinterActivity::filament_purging), "filament_purging");
  EXPECT_STREQ(printer_activity_api_id(PrinterActivity::cancelled), "cancelled");
  EXPECT_STREQ(printer_activity_api_id(static_cast<PrinterActivity>(18)), "unknown");
  EXPECT_STREQ(connection_state_api_id(ConnectionState::offline), "offline");
  EXPECT_STREQ(print_event_type_api_id(PrintEventType::attention_cleared), "attention_cleared");
  EXPECT_STREQ(print_event_type_api_id(static_cast<PrintEventType>(9)), "unknown");
}

TEST(BoundedJobName, CutsAtCharacterBoundariesWithEllipsis) {
  const std::string long_ascii(300, 'n');
  // The limit counts bytes and includes the three dots: 192 - 3 leaves 189 bytes of the name.
  const std::string cut = bounded_job_name(long_ascii, 192);
  EXPECT_EQ(cut, std::string(189, 'n') + "...");
  EXPECT_EQ(cut.size(), 192u);

  EXPECT_EQ(bounded_job_name("abcdef", 4), "a...");
  // A name that fits exactly is kept whole. Dots appear only when something is cut, and a limit
  // below 3 leaves room for just that many dots.
  EXPECT_EQ(bounded_job_name("abc", 3), "abc");
  EXPECT_EQ(bounded_job_name("abcd", 2), "..");
  EXPECT_EQ(bounded_job_name("abcd", 1), ".");
  EXPECT_EQ(bounded_job_name("abcd", 0), "");
  EXPECT_EQ(bounded_job_name("", 0), "");
  EXPECT_EQ(bounded_job_name("abcd", 3), "...");

  // Cut index 3 falls on the second byte of e-acute: the character goes whole.
  EXPECT_EQ(bounded_job_name("ab\xC3\xA9xyz", 6), "ab...");
  // A four-byte character straddling the cut is dropped whole too.
  EXPECT_EQ(bounded_job_name("a\xF0\x9F\x9A\x80zzzz", 7), "a...");
  // Only continuation bytes before the cut: nothing but the ellipsis.
  EXPECT_EQ(bounded_job_name("\x80\x80\x80\x80\x80\x80", 5), "...");
}
