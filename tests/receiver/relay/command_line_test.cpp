/*
 * Pins down which single lines accept_command takes as a command: strict JSON text holding one
 * object whose type is exactly "start" or "answer". The table pairs lines with the expected
 * verdict, and a second test walks the length limit from its last accepted byte to the first
 * refused one.
 */
#include "receiver/relay/command_line.h"

#include <gtest/gtest.h>

#include <string>

using receiver::accept_command;
using receiver::max_command_bytes;

TEST(CommandLine, OnlyStartAndAnswerObjects) {
  struct Case {
    std::string line;
    bool accepted;
  };
  // The refused lines mostly stay close to an accepted one, so that a single rule decides each:
  // the case or a trailing space of the type value, an array around the object, a second value
  // after it, or a malformed string or number inside it.
  const Case cases[] = {
      {R"({"type":"start"})", true},
      {R"({"type":"answer","sdp":"v=0\r\n","id":7,"ice":[null,{"a":true}]})", true},
      {R"(  {"id":1, "type" : "start"}  )", true},
      {"{\"type\":\"start\",\"name\":\"\xC5\x81\xC3\xB3" "d\xC5\xBA\"}", true},
      {R"({"type":"stop"})", false},
      {R"({"type":"Start"})", false},
      {R"({"type":"start "})", false},
      {R"({"type":1})", false},
      {R"({"type":null})", false},
      {R"({"kind":"start"})", false},
      {R"({})", false},
      {R"([{"type":"start"}])", false},
      {R"("start")", false},
      {"start", false},
      {"", false},
      {R"({"type":"start")", false},
      {R"({"type":"start"} {})", false},
      {R"({"type":"start"}x)", false},
      {R"({"type":"answer","type":"start"})", false},           // a name twice
      {R"({"type":"start","a":{"b":1,"b":2}})", false},          // twice, deeper down
      {"{\"type\":\"start\",\"x\":\"\xC3\"}", false},            // cut UTF-8 sequence
      {"{\"type\":\"start\",\"x\":\"\xED\xA0\x80\"}", false},    // a surrogate
      {"{\"type\":\"start\",\"x\":\"a\tb\"}", false},            // raw control byte in a string
      {R"({"type":"start","n":01})", false},                      // not the JSON number grammar
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_command(c.line), c.accepted) << c.line;
  }
}

TEST(CommandLine, LongestLine) {
  // The head takes 23 bytes and the tail 2, so 196582 bytes of padding bring the line to exactly
  // 196607.
  const std::string head = R"({"type":"start","pad":")";
  const std::string tail = R"("})";
  const std::string longest = head + std::string(max_command_bytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(longest.size(), 196607u);
  EXPECT_TRUE(accept_command(longest));
  // One more padding byte gives 196608. The text is still a well-formed start object, so its
  // length alone is the reason for the refusal.
  const std::string longer = head + std::string(max_command_bytes + 1 - head.size() - tail.size(), 'x') + tail;
  EXPECT_FALSE(accept_command(longer));
}
