/*
 * Checks that releasing a cJSON tree frees its memory and wipes the text it owned first. Each test
 * plants a marker string in the tree, releases it, then asks the watch what was freed and what was
 * left unwiped.
 */
#include "core/json/json_tree.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/trace_json.h"
#include "support/cjson_free_watch.h"

using tessaline::core::JsonTree;

namespace {

// The watch is a fixture member, so it exists before the test body makes its first cJSON
// allocation, and each test gets a new one.
class JsonTreeRelease : public ::testing::Test {
 protected:
  json_test::CjsonFreeWatch watch{"hunter2-secret"};
};

}  // namespace

TEST_F(JsonTreeRelease, ParsedTreeLeavesNoSecretInValuesOrNames) {
  JsonTree tree = tessaline::core::parse_bounded_json(
      R"({"hunter2-secret":{"password":"hunter2-secret","list":["hunter2-secret"]}})");
  ASSERT_NE(tree, nullptr);
  // The tree must be gone before the watch is asked, or its live nodes would count as not freed.
  tree.reset();
  // Refused after cJSON built it: a repeated name.
  EXPECT_EQ(tessaline::core::parse_bounded_json(R"({"p":"hunter2-secret","p":1})"), nullptr);
  EXPECT_TRUE(watch.all_freed());
  EXPECT_TRUE(watch.unwiped().empty()) << watch.first_unwiped();
}

TEST_F(JsonTreeRelease, BuiltTreeIsWipedButWhatItOnlyRefersToIsLeftAlone) {
  // A reference's string and a constant name belong to the caller; writing
  // to them would corrupt (or, for a literal, crash) someone else's memory.
  char shared[] = "hunter2-secret shared";
  static const char constant_name[] = "hunter2-secret name";
  {
    JsonTree tree(cJSON_CreateObject());
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(cJSON_AddStringToObject(tree.get(), "token", "hunter2-secret own"), nullptr);
    ASSERT_TRUE(cJSON_AddItemToObject(tree.get(), "ref", cJSON_CreateStringReference(shared)));
    // This call stores the name's pointer, whereas cJSON_AddItemToObject above copies its name.
    // The tree therefore owns the copy but not this one.
    ASSERT_TRUE(cJSON_AddItemToObjectCS(tree.get(), constant_name, cJSON_CreateNumber(1)));
  }
  EXPECT_EQ(std::string_view(shared), "hunter2-secret shared");
  EXPECT_EQ(std::string_view(constant_name), "hunter2-secret name");
  EXPECT_TRUE(watch.all_freed());
  EXPECT_TRUE(watch.unwiped().empty()) << watch.first_unwiped();
}

TEST_F(JsonTreeRelease, SiblingsThatCjsonFreesAreWipedToo) {
  cJSON* first = cJSON_CreateString("hunter2-secret one");
  cJSON* second = cJSON_CreateString("hunter2-secret two");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Linked by hand because cJSON_Delete follows next: releasing the first node frees the second
  // too, so wiping has to follow the same chain.
  first->next = second;
  second->prev = first;
  tessaline::core::release_json(first);
  tessaline::core::release_json(nullptr);
  EXPECT_TRUE(watch.all_freed());
  EXPECT_TRUE(watch.unwiped().empty()) << watch.first_unwiped();
}
