#include "receiver/relay/user_script.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

using receiver::user_script;

namespace {

constexpr std::size_t head_size = 157;
constexpr std::size_t tail_size = 351;

// The string literal between the fixed head and tail, read back as JSON.
std::string literal_value(const std::string& script) {
  const std::string literal = script.substr(head_size, script.size() - head_size - tail_size);
  cJSON* value = cJSON_ParseWithLength(literal.data(), literal.size());
  std::string text = cJSON_IsString(value) ? value->valuestring : "(not a string)";
  cJSON_Delete(value);
  return text;
}

}  // namespace

TEST(UserScript, FixedTextAroundTheWorkerSource) {
  const std::optional<std::string> empty = user_script("");
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), head_size + 2 + tail_size);
  EXPECT_EQ(empty->substr(head_size, 2), "\"\"");
  EXPECT_EQ(empty->substr(head_size - 1, 1), "[");
  EXPECT_EQ(empty->substr(head_size + 2, 3), "], ");
  // The page's scripts rely on these names.
  for (const char* name : {"window.tessalineCameraWorkerURL", "window.chrome", "window.webkit.messageHandlers.rtc",
                           "window.receiveCommand", "receiverEvents"}) {
    EXPECT_NE(empty->find(name), std::string::npos) << name;
  }
}

TEST(UserScript, WorkerSourceTravelsAsOneStringLiteral) {
  const std::string sources[] = {
      "postMessage({type: \"hello\"});\n",
      "const a = '\\\\'; // \"quoted\"\r\n\ttab\x01\x1f",
      "text \xC5\x81\xE2\x80\xA8 and </script>",
  };
  for (const std::string& source : sources) {
    const std::optional<std::string> script = user_script(source);
    ASSERT_TRUE(script.has_value()) << source;
    EXPECT_EQ(literal_value(*script), source);
    // No raw line break can end the literal early.
    EXPECT_EQ(script->substr(head_size, script->size() - head_size - tail_size).find_first_of("\r\n"),
              std::string::npos);
  }
  // A NUL byte is escaped rather than cutting the script short.
  const std::optional<std::string> with_nul = user_script(std::string("a\0b", 3));
  ASSERT_TRUE(with_nul.has_value());
  EXPECT_NE(with_nul->find("a\\u0000b"), std::string::npos);
}

TEST(UserScript, RefusesSourceThatIsNotUtf8) {
  EXPECT_FALSE(user_script("\xC3").has_value());
  EXPECT_FALSE(user_script("ok \xFF").has_value());
  EXPECT_FALSE(user_script("\xED\xA0\x80").has_value());
}
