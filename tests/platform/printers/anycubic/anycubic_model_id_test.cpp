/*
 * Feeds small JSON documents to the reader of "modelId" and checks which strings and numbers come
 * back as text.
 */
#include "platform/printers/anycubic/anycubic_model_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/bounded_json.h"

using tessaline::platform::anycubic_model_id;
namespace bj = tessaline::platform::bounded_json;

TEST(AnycubicModelId, StringOrIntegralNumber) {
  struct Case {
    std::string model_id;  // JSON value of "modelId"
    const char* expected;
  };
  // Strings hold 1 to 16 characters without blanks; numbers must be whole, from 1 to 2147483647.
  // Anything else gives an empty string.
  const Case cases[] = {
      {"\"20025\"", "20025"},
      {"\"K3_max-1\"", "K3_max-1"},
      {"\"" + std::string(16, 'a') + "\"", "aaaaaaaaaaaaaaaa"},
      {"\"" + std::string(17, 'a') + "\"", ""},
      {"\"\"", ""},
      {"\"K3 max\"", ""},
      {"20025", "20025"},
      {"1", "1"},
      {"2147483647", "2147483647"},
      {"2147483648", ""},
      {"0", ""},
      {"3.5", ""},
      {"-4", ""},
      {"true", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    const bj::Tree root = bj::parse("{\"modelId\":" + c.model_id + "}", 256);
    ASSERT_TRUE(root) << c.model_id;
    EXPECT_EQ(anycubic_model_id(root.get()), c.expected) << c.model_id;
  }
  // A null node is allowed and reads as no model id.
  EXPECT_EQ(anycubic_model_id(nullptr), "");
}
