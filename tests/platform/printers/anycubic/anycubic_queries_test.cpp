// The query commands and topic forms an Anycubic session speaks.
#include "platform/printers/anycubic/anycubic_queries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace anycubic = tessaline::platform::anycubic;
using anycubic::Query;

// Pins the exact text of each command: member order, no blanks and a null data member. Any change
// of format shows up as a plain string difference.
TEST(AnycubicQueries, EachKindHasItsWordsInAFixedCompactForm) {
  struct Case {
    Query kind;
    const char* type;
    const char* action;
  };
  // Most kinds use "query", but multi_color_box asks with "getInfo" and video with "startCapture".
  // The type words are compared as spelled here, "tempature" and "peripherie" included.
  const Case cases[] = {{Query::info, "info", "query"},
                        {Query::tempature, "tempature", "query"},
                        {Query::fan, "fan", "query"},
                        {Query::peripherie, "peripherie", "query"},
                        {Query::multi_color_box, "multiColorBox", "getInfo"},
                        {Query::light, "light", "query"},
                        {Query::video, "video", "startCapture"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(anycubic::query_type(c.kind), c.type);
    EXPECT_EQ(anycubic::query(c.kind, 1700000000123, "qv-1"),
              std::string(R"({"type":")") + c.type + R"(","action":")" + c.action +
                  R"(","timestamp":1700000000123,"msgid":"qv-1","data":null})");
  }
  // A value outside the seven kinds gives a null type and no command, rather than text with an
  // empty type.
  EXPECT_EQ(anycubic::query_type(static_cast<Query>(7)), nullptr);
  EXPECT_FALSE(anycubic::query(static_cast<Query>(7), 1700000000123, "qv-1"));
}

// A message id has 1 to 64 characters, and a dot, blank or quote is refused instead of escaped.
// The timestamp must have exactly 13 digits, so 1000000000000 and 9999999999999 are the inclusive
// ends.
TEST(AnycubicQueries, RefusesMessageIdsAndTimestampsOutsideTheirForm) {
  EXPECT_FALSE(anycubic::query(Query::info, 1700000000123, ""));
  EXPECT_FALSE(anycubic::query(Query::info, 1700000000123, std::string(65, 'a')));
  EXPECT_TRUE(anycubic::query(Query::info, 1700000000123, std::string(64, 'a')));
  EXPECT_FALSE(anycubic::query(Query::info, 1700000000123, "qv.1"));
  EXPECT_FALSE(anycubic::query(Query::info, 1700000000123, "qv 1"));
  EXPECT_FALSE(anycubic::query(Query::info, 1700000000123, "q\"v"));
  EXPECT_FALSE(anycubic::query(Query::info, 999999999999, "qv-1"));
  EXPECT_FALSE(anycubic::query(Query::info, 10000000000000, "qv-1"));
  EXPECT_TRUE(anycubic::query(Query::info, 1000000000000, "qv-1"));
  EXPECT_TRUE(anycubic::query(Query::info, 9999999999999, "qv-1"));
}

// report_suffix undoes the joining of prefix and suffix. The prefix ends in a slash, so what
// remains is compared directly with the known suffixes.
TEST(AnycubicQueries, ReportTopicsAreThePrefixAndOneKnownSuffix) {
  const std::string prefix = anycubic::report_prefix("20025", "dev-42");
  EXPECT_EQ(prefix, "anycubic/anycubicCloud/v1/printer/public/20025/dev-42/");
  EXPECT_EQ(anycubic::command_prefix("20025", "dev-42"), "anycubic/anycubicCloud/v1/web/printer/20025/dev-42/");
  for (const std::string_view suffix : anycubic::report_suffixes) {
    EXPECT_EQ(anycubic::report_suffix(prefix + std::string(suffix), prefix), suffix);
  }
  // The remainder must match as a whole and in case: an extra level, a missing "/report" or a
  // capital letter is refused.
  for (const char* rest : {"", "print/report/x", "status/report", "print", "Print/report"}) {
    EXPECT_FALSE(anycubic::report_suffix(prefix + rest, prefix)) << rest;
  }
  EXPECT_FALSE(anycubic::report_suffix("anycubic/anycubicCloud/v1/printer/public/20025/dev-43/print/report", prefix));
}

// The device part is replaced by the fixed word "printer-device", while the model id and the
// suffix stay readable in a trace.
TEST(AnycubicQueries, TracedTopicsCarryNoDeviceId) {
  EXPECT_EQ(anycubic::traced_report_topic("20025", "print/report"),
            "anycubic/anycubicCloud/v1/printer/public/20025/printer-device/print/report");
  EXPECT_EQ(anycubic::traced_command_topic("20025", "multiColorBox"),
            "anycubic/anycubicCloud/v1/web/printer/20025/printer-device/multiColorBox");
}

}  // namespace
