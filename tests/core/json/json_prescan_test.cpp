#include "core/json/json_prescan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/trace_json.h"
#include "support/json_shapes.h"

using tessaline::core::json_prescan;
using tessaline::core::JsonBounds;
using tessaline::core::JsonLexemes;
using json_test::array_of;
using json_test::nested_objects;
using json_test::object_with_members;

namespace {

// The two callers' limits side by side: the trace sink's (lenient lexemes,
// deep, a token budget) and a printer reply's through bounded_json (strict
// lexemes, nesting 12, no token budget).
constexpr JsonBounds trace = tessaline::core::trace_json_bounds;
constexpr JsonBounds reply{4096, 12, 0, JsonLexemes::strict};

bool scans(const std::string& text, const JsonBounds& bounds) {
  return json_prescan(text, bounds.max_depth, bounds.max_tokens, bounds.lexemes);
}

}  // namespace

TEST(JsonPrescan, BothCallersLimitsOnOneTable) {
  struct Case {
    std::string text;
    bool trace_ok;
    bool reply_ok;
  };
  const Case cases[] = {
      {R"({"a":[1,{"b":null}]})", true, true},
      // Nesting: 12 for a reply, 24 for the trace.
      {nested_objects(12), true, true},
      {nested_objects(13), true, false},
      {nested_objects(24), true, false},
      {nested_objects(25), false, false},
      // Never below zero, and balanced at the end.
      {"]", false, false},
      {"{}}{", false, false},
      {R"({"a":[1})", false, false},
      // Brackets, colons and commas inside strings are text.
      {R"({"a":"{{{{{{{{{{{{{{{{{{{{{{{{{[:,"})", true, true},
      // Strings end outside, escapes skip one byte.
      {R"({"a":"b})", false, false},
      {R"({"a":"\"})", false, false},
      {R"({"a":"\""})", true, true},
      {R"({"a":"\\"})", true, true},
      {"\"\\", false, false},
      // Tokens (opening brackets, colons, commas): 4096 for the trace only.
      {array_of(4096), true, true},
      {array_of(4097), false, true},
      {object_with_members(2048), true, true},
      {object_with_members(2049), false, true},
      // Strict lexemes: only a reply's strings and numbers are checked here.
      {R"({"n":01})", true, false},
      {R"({"n":1.})", true, false},
      {R"({"n":-})", true, false},
      {R"({"n":1x})", true, false},
      {R"({"n":-0.5e+3})", true, true},
      {"{\"s\":\"a\tb\"}", true, false},
      {R"({"s":"a\u0000b"})", true, false},
      {R"({"s":"\\u0000"})", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scans(c.text, trace), c.trace_ok) << "trace: " << c.text.substr(0, 80);
    EXPECT_EQ(scans(c.text, reply), c.reply_ok) << "reply: " << c.text.substr(0, 80);
  }
}
