/*
 * Checks which texts sdcp::decode accepts as one message; only null or not null is looked at,
 * never the decoded content. Each test fills a table of GateCase rows and passes their text
 * through accepted, which copies it into a block of its exact size before decoding. The tables
 * cover size and length prefix, the single top-level object, nesting and value counts, repeated
 * names, strings, UTF-8, literals and numbers, often with a row on each side of a limit.
 */
#include "platform/printers/sdcp/sdcp_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessaline::platform::sdcp::decode;

// The text in a heap block of exactly its own size, so that a read past its
// end is a fault the sanitizer reports.
bool accepted(const std::string& text) {
  // A std::string keeps a terminator behind its text, so reading one byte too far there would go
  // unnoticed; the vector has no such spare byte. For an empty text, data() may be null, and
  // decode then gets a view of length 0.
  const std::vector<char> exact(text.begin(), text.end());
  return decode(std::string_view(exact.data(), exact.size())) != nullptr;
}

// Wraps inner in the given number of arrays: nested(2, "0") is [[0]], and nested(15, "[]") is 16
// arrays, since inner is one itself.
std::string nested(int levels, const std::string& inner) {
  std::string out = inner;
  for (int i = 0; i < levels; ++i) out = "[" + out + "]";
  return out;
}

// An object of exactly `size` bytes: {"p":"xxxx"}.
std::string object_of_size(std::size_t size) { return R"({"p":")" + std::string(size - 8, 'x') + R"("})"; }

// The text is a std::string and not a char pointer because some rows are built at run time and one
// holds a NUL byte.
struct GateCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(SdcpGate, SizeAndLengthPrefix) {
  const std::string twelve = R"({"a":"1234"})";
  // The prefixes below are written for a length of 12, so the test stops here if the literal
  // changes.
  ASSERT_EQ(twelve.size(), 12u);
  // The prefix is optional and must state the object's length in at most five digits, directly
  // before the brace. The last two rows add five digits to an object that would fit alone: 5 +
  // 16379 = 16384 passes, 5 + 16380 = 16385 does not.
  const GateCase cases[] = {
      {"the largest message", object_of_size(16384), true},
      {"one byte more", object_of_size(16385), false},
      {"empty", "", false},
      {"prefix equal to the object's length", "12" + twelve, true},
      {"prefix with leading zeros", "0012" + twelve, true},
      {"prefix of another length", "13" + twelve, false},
      {"six prefix digits", "000012" + twelve, false},
      {"a space between prefix and object", "12 " + twelve, false},
      {"a prefix of zeros", "00" + twelve, false},
      {"digits and no object", "12345", false},
      // The size limit holds for the whole text, prefix included.
      {"a prefixed text of the largest size", "16379" + object_of_size(16379), true},
      {"a prefixed text one byte over", "16380" + object_of_size(16380), false},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(SdcpGate, OneObjectAndWhiteSpaceOnly) {
  // The first row is an ordinary literal because its tab, carriage return and line feed must be
  // real bytes; a raw literal would hold backslashes instead.
  const GateCase cases[] = {
      {"white space after the object", "{\"a\":1} \t\r\n ", true},
      {"another byte after it", R"({"a":1}x)", false},
      {"a second object", R"({"a":1}{"b":2})", false},
      {"an array at the top", "[1]", false},
      {"a string at the top", R"("text")", false},
      {"an unclosed object", R"({"a":1)", false},
      {"a missing member name", R"({:1})", false},
      {"a trailing comma", R"({"a":1,})", false},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(SdcpGate, NestingAndValueCounts) {
  std::string values = R"({"a":[)";
  for (int i = 0; i < 1022; ++i) values += i == 0 ? "0" : ",0";  // the object, the array and 1022 numbers
  const std::string limit = values + "]}";
  // Built from the still open list, so that it differs from limit by exactly one number.
  const std::string over = values + ",0]}";
  // The array under "a" is at depth 1, so nested(16, "0") puts its arrays at depths 1 to 16 and
  // the number at 17: plain values are held to the depth limit just as arrays and objects are.
  const GateCase cases[] = {
      // The top object is depth 0, so 16 arrays put the innermost at depth 16.
      {"an empty array at depth 16", R"({"a":)" + nested(15, "[]") + "}", true},
      {"an empty object at depth 16", R"({"a":)" + nested(15, "{}") + "}", true},
      {"a value 17 levels below the top", R"({"a":)" + nested(16, "0") + "}", false},
      {"1,024 values", limit, true},
      {"1,025 values", over, false},
      {"member names do not count", R"({"a":1,"b":2})", true},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(SdcpGate, RepeatedMemberNames) {
  // Names are compared exactly and within one object only. Equal values do not excuse a repeat, as
  // the row with "x":1 twice shows.
  const GateCase cases[] = {
      {"two members named alike", R"({"a":1,"a":2})", false},
      {"alike inside an array", R"({"list":[{"x":1,"x":1}]})", false},
      {"names differing in case", R"({"a":1,"A":2})", true},
      {"the same name in two objects", R"({"a":{"x":1},"b":{"x":1}})", true},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(SdcpGate, StringsAndEscapes) {
  // Raw literals pass the backslashes on, so decode itself meets the escapes. The control byte row
  // is an ordinary literal, which turns \t into a real tab inside the string.
  const GateCase cases[] = {
      {"the escape of code unit 0", R"({"a":"x\u0000"})", false},
      {"a lone low surrogate", R"({"a":"\udc00"})", false},
      {"a high surrogate without a low one", R"({"a":"\ud83d x"})", false},
      {"a high surrogate before a high one", R"({"a":"\ud83d\ud83d"})", false},
      {"a surrogate pair", R"({"a":"\ud83d\ude00"})", true},
      {"every simple escape", R"({"a":"\"\\\/\b\f\n\r\t"})", true},
      {"an unknown escape", R"({"a":"\x41"})", false},
      {"three hex digits", R"({"a":"\u004"})", false},
      {"a control byte", "{\"a\":\"x\ty\"}", false},
      {"a string cut at the end", R"({"a":"abc)", false},
      {"an escape cut at the end", R"({"a":"\u00)", false},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

TEST(SdcpGate, Utf8) {
  // The NUL row gives its length of 11, since a string made from the pointer alone would end at
  // the NUL and test an unclosed string instead. ED A0 80 would be U+D800, F4 90 80 80 would be
  // U+110000, and E2 82 lacks the last of its three bytes.
  const GateCase cases[] = {
      {"a NUL byte", std::string("{\"a\":\"x\0y\"}", 11), false},
      {"an overlong form", "{\"a\":\"\xC0\xAF\"}", false},
      {"an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
      {"above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", false},
      {"a sequence cut short", "{\"a\":\"\xE2\x82\"}", false},
      {"two-, three- and four-byte characters", "{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", true},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

// Each literal is matched within its own length: a message ending inside one
// is refused without a byte past its end being read.
TEST(SdcpGate, LiteralsAndNumbers) {
  // The rows named "ends in" stop in the middle of the word with no closing brace, so the text
  // runs out during the comparison. In the last row the text ends where another digit or a brace
  // could follow.
  const GateCase cases[] = {
      {"true, false and null", R"({"a":true,"b":false,"c":null})", true},
      {"ends in fals", R"({"a":fals)", false},
      {"ends in tru", R"({"a":tru)", false},
      {"ends in nul", R"({"a":nul)", false},
      {"ends in f", R"({"a":f)", false},
      {"a literal with a letter after it", R"({"a":falsey})", false},
      {"an upper-case literal", R"({"a":True})", false},
      {"a full number", R"({"a":-0.5e+3,"b":12E-2,"c":0})", true},
      {"a leading zero", R"({"a":01})", false},
      {"a lone minus", R"({"a":-})", false},
      {"a dot without digits", R"({"a":1.})", false},
      {"an exponent without digits", R"({"a":1e})", false},
      {"a number cut at the end", R"({"a":1)", false},
  };
  for (const GateCase& c : cases) EXPECT_EQ(accepted(c.text), c.accepted) << c.name;
}

}  // namespace
