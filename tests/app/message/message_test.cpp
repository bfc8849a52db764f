/*
 * Pins down which texts parse_message takes and what a Message prints, a refused text being seen
 * as an empty Message. On the way in, a text must be one strict JSON object within a byte limit.
 * On the way out, messages built with of_type, with_text and with_copy are printed by compact, and
 * one large message is parsed again to show that nothing was lost.
 */
#include "app/message/message.h"

#include <gtest/gtest.h>

#include <string>

using app::Message;
using app::parse_message;

TEST(MessageParse, OneObjectOfStrictJsonAndNothingElse) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that a case can carry a NUL byte inside its text.
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"message", R"({"type":"progress","n":1})", true},
      {"without a type", R"({"kind":"progress"})", true},
      {"white space around", " \t{\"type\":\"begin\"}\r", true},
      {"nested", R"({"type":"record","a":{"b":[1,2.5,-3e2,null,false,"\u00e9"]}})", true},
      {"empty", "", false},
      {"blank", "   ", false},
      {"array", R"([{"type":"progress"}])", false},
      {"true", "true", false},
      {"string", R"("progress")", false},
      {"truncated", R"({"type":"progress",)", false},
      {"text after the object", R"({"type":"progress"} x)", false},
      {"two objects", R"({"type":"a"}{"type":"b"})", false},
      {"repeated name", R"({"type":"progress","type":"end"})", false},
      {"repeated name below", R"({"type":"record","a":{"b":1,"b":2}})", false},
      {"invalid UTF-8", "{\"type\":\"progress\",\"s\":\"\xc3\x28\"}", false},
      {"overlong UTF-8", "{\"type\":\"progress\",\"s\":\"\xc0\xaf\"}", false},
      {"escaped NUL", R"({"type":"progress\u0000end"})", false},
      {"raw NUL", std::string("{\"type\":\"a\0b\"}", 15), false},
      {"raw control byte in a string", "{\"type\":\"a\x01\"}", false},
      {"leading zero", R"({"type":"progress","n":01})", false},
      {"single quotes", "{'type':'progress'}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!parse_message(c.text).empty(), c.taken) << c.name;

  EXPECT_EQ(parse_message(R"({"type":"begin"})").type(), "begin");
  // A type that is a number reads the same as no type at all: type() tests false for both.
  EXPECT_FALSE(parse_message(R"({"type":1})").type());
  EXPECT_FALSE(parse_message(R"({"kind":"begin"})").type());
}

TEST(MessageParse, SizeLimit) {
  // Builds an object of exactly size bytes: the head takes 24 and the closing quote and brace 2,
  // so a size of 100 gets 74 filler characters. A size below 26 would wrap round in the unsigned
  // subtraction.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"type":"record","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  EXPECT_FALSE(parse_message(padded(app::max_message_bytes)).empty());
  EXPECT_TRUE(parse_message(padded(app::max_message_bytes + 1)).empty());
}

TEST(MessageBuild, CompactTextOfBuiltAndCopiedMessages) {
  Message session = Message::of_type("session");
  session.with_text("status", "ready").with_text("account", "maker@lab.test");
  EXPECT_EQ(session.compact(), R"({"type":"session","status":"ready","account":"maker@lab.test"})");

  const Message page = parse_message(R"({"type":"scan", "target": "", "media": true, "x": [1, {"y": null}]})");
  Message order = Message::of_type("scan");
  // A null member is skipped, so "none" does not appear in the print. Copying leaves page whole,
  // as its own print below shows.
  order.with_copy("media", page.member("media")).with_copy("x", page.member("x")).with_copy("none", nullptr);
  EXPECT_EQ(order.compact(), R"({"type":"scan","media":true,"x":[1,{"y":null}]})");
  EXPECT_EQ(page.copy().compact(), R"({"type":"scan","target":"","media":true,"x":[1,{"y":null}]})");

  // Larger than the first print buffer, with characters that print escaped.
  const std::string large = std::string(100000, 'a') + "\"\\\n\u00e9";
  Message big = Message::of_type("credential");
  big.with_text("secret", large);
  const Message again = parse_message(big.compact());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.text("secret"), large);
  // A default message prints as no text at all, not as {}.
  EXPECT_EQ(Message().compact(), "");
}
