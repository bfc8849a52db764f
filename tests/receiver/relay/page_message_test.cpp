/*
 * Checks page_message_line, which turns the JSON text of an object into one line for output and
 * returns no value for other text or for text that is too long. The fixed failure line is compared
 * byte for byte, including its line feed.
 */
#include "receiver/relay/page_message.h"

#include <gtest/gtest.h>

#include <string>

using receiver::page_message_line;

TEST(PageMessage, FailureLineIsTheFiftyOneBytes) {
  EXPECT_EQ(receiver::failure_line.size(), 51u);
  EXPECT_EQ(receiver::failure_line, "{\"type\":\"failure\",\"result\":\"receiver_unavailable\"}\n");
}

TEST(PageMessage, ObjectTextShorterThanTwoMebibytesBecomesALine) {
  // Pads a valid object to exactly the requested size; the 2 stands for the closing quote and
  // brace.
  const auto message_of = [](std::size_t size) {
    const std::string head = R"({"type":"big","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::optional<std::string> longest = page_message_line(message_of(2097151));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 2097152u);
  EXPECT_EQ(longest->back(), '\n');
  // The first line feed found is the last byte, so the message cannot be read as two lines.
  // 2097151 bytes of text plus this one make 2097152.
  EXPECT_EQ(longest->find('\n'), 2097151u);
  EXPECT_FALSE(page_message_line(message_of(2097152)).has_value());
}

TEST(PageMessage, OnlyAnObjectsText) {
  struct Case {
    std::string json;
    bool line;
  };
  const Case cases[] = {
      {"{}", true},     {R"({"type":"x"})", true}, {"[]", false},   {"\"2024-01-01T00:00:00.000Z\"", false},
      {"null", false},  {"1", false},             {"", false},     {"{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_message_line(c.json).has_value(), c.line) << c.json;
  }
}
