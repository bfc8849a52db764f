#include "receiver/relay/user_script.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

using receiver::user_script;

namespace {

constexpr std::size_t head_size = 157;
const std::string token = "0123456789abcdef0123456789abcdef";

// The string literal after the fixed head, read back as JSON, and where the
// script goes on after it.
struct Literal {
  std::string value;
  std::size_t end = 0;
};

Literal literal_of(const std::string& script) {
  const char* end = nullptr;
  cJSON* value = cJSON_ParseWithLengthOpts(script.data() + head_size, script.size() - head_size, &end, false);
  Literal literal{cJSON_IsString(value) ? value->valuestring : "(not a string)", 0};
  if (end != nullptr) literal.end = static_cast<std::size_t>(end - script.data());
  cJSON_Delete(value);
  return literal;
}

}  // namespace

TEST(UserScript, FixedTextAroundTheWorkerSource) {
  const std::optional<std::string> empty = user_script("", token);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->substr(head_size, 2), "\"\"");
  EXPECT_EQ(empty->substr(head_size - 1, 1), "[");
  EXPECT_EQ(empty->substr(head_size + 2, 3), "], ");
  // The page's scripts rely on these names.
  for (const char* name : {"window.tessalineCameraWorkerURL", "window.chrome", "window.webkit.messageHandlers.rtc",
                           "window.receiveCommand", "receiverEvents", "addEventListener"}) {
    EXPECT_NE(empty->find(name), std::string::npos) << name;
  }
}

TEST(UserScript, BridgeWrapsEachPostWithTheToken) {
  const std::optional<std::string> script = user_script("", token);
  ASSERT_TRUE(script.has_value());
  // Once, in the closure (the gui checks show that a frame posting to the
  // handler itself is refused).
  const std::size_t at = script->find("const token = \"" + token + "\";");
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(script->rfind(token), script->find(token));

  // A token that could end the string literal, or none at all, gives no
  // script.
  for (const std::string& bad : {std::string(), std::string("abc\"; alert(1); \""), std::string("0g")}) {
    EXPECT_FALSE(user_script("", bad).has_value()) << bad;
  }
}

TEST(UserScript, WorkerSourceTravelsAsOneStringLiteral) {
  const std::string sources[] = {
      "postMessage({type: \"hello\"});\n",
      "const a = '\\\\'; // \"quoted\"\r\n\ttab\x01\x1f",
      "text \xC5\x81\xE2\x80\xA8 and </script>",
  };
  for (const std::string& source : sources) {
    const std::optional<std::string> script = user_script(source, token);
    ASSERT_TRUE(script.has_value()) << source;
    const Literal literal = literal_of(*script);
    EXPECT_EQ(literal.value, source);
    EXPECT_EQ(script->substr(literal.end, 3), "], ");
    // No raw line break can end the literal early.
    EXPECT_EQ(script->substr(head_size, literal.end - head_size).find_first_of("\r\n"), std::string::npos);
  }
  // A NUL byte is escaped rather than cutting the script short.
  const std::optional<std::string> with_nul = user_script(std::string("a\0b", 3), token);
  ASSERT_TRUE(with_nul.has_value());
  EXPECT_NE(with_nul->find("a\\u0000b"), std::string::npos);
}

TEST(UserScript, RefusesSourceThatIsNotUtf8) {
  EXPECT_FALSE(user_script("\xC3", token).has_value());
  EXPECT_FALSE(user_script("ok \xFF", token).has_value());
  EXPECT_FALSE(user_script("\xED\xA0\x80", token).has_value());
}
