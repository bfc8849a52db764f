/*
 * Runs a table of texts through parse_bounded_json and checks which ones give a non-null result,
 * covering the size limit, trailing text, an embedded NUL and repeated keys.
 */
#include "core/json/trace_json.h"

#include <gtest/gtest.h>

#include <string>

using tessaline::core::parse_bounded_json;

TEST(TraceJsonParse, AcceptsAnyValueWithinTheTraceBounds) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The wrapper around the x run takes 8 bytes, so 1048576 - 8 fillers make exactly 1048576 bytes,
  // which passes; one more is refused.
  const Case cases[] = {
      {R"({"a":1})", true},
      {"[1,2]\r\n", true},
      {" 7 ", true},
      {R"("text")", true},
      {"null", true},
      {R"({"n":01})", true},  // number forms are cJSON's to judge here
      {"", false},
      {std::string("{}\0", 3), false},
      {"{} x", false},
      {"{}{}", false},
      {R"({"a":1,"a":2})", false},
      {R"([{"o":{"k":1,"k":2}}])", false},
      {R"({"a":1,"A":2})", true},
      {"[}", false},  // balanced for the pre-scan, refused by cJSON
      {"{\"s\":\"" + std::string(1048576 - 8, 'x') + "\"}", true},
      {"{\"s\":\"" + std::string(1048576 - 7, 'x') + "\"}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_bounded_json(c.text) != nullptr, c.ok) << c.text.substr(0, 80);
  }
}
