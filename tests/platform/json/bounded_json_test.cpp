/*
 * Parses JSON under fixed limits and checks what is accepted, what the small readers return and
 * what remains in memory afterwards. bj::parse applies all the rules, parse_syntax leaves
 * duplicates and widths to its caller, and parse_unique_members takes its own depth and node
 * limits. The returned tree owns its nodes; `member`, `text` and the number readers look into it
 * without taking ownership. The WipeOnFree tests watch the blocks cJSON frees to see that secrets
 * are zeroed first.
 */
#include "platform/json/bounded_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/trace_json.h"
#include "platform/json/json_read.h"
#include "support/cjson_free_watch.h"
#include "support/json_shapes.h"

namespace bj = tessaline::platform::bounded_json;
using tessaline::platform::member;
using tessaline::platform::text;
using tessaline::platform::valid_text;
using json_test::array_of;
using json_test::nested_objects;
using json_test::object_with_members;

namespace {

// Only tells whether a tree came back; the tree itself is released before this returns.
bool accepted(const std::string& json, std::size_t max = 4096) {
  return bj::parse(json, max) != nullptr;
}

}  // namespace

TEST(BoundedJsonParse, LengthLimitIsInclusive) {
  const std::string doc = R"({"a":"bc"})";
  EXPECT_TRUE(accepted(doc, doc.size()));
  EXPECT_FALSE(accepted(doc, doc.size() - 1));
  EXPECT_FALSE(accepted("", 4096));
  // The object is complete after 7 bytes and the eighth is a zero. A parser that treated the text
  // as a C string would stop there and accept it.
  EXPECT_FALSE(accepted(std::string("{\"a\":1}\0", 8)));
}

TEST(BoundedJsonParse, RootMustBeOneObjectFollowedOnlyByWhiteSpace) {
  EXPECT_TRUE(accepted("{}\n"));
  EXPECT_TRUE(accepted(" \t{\"a\":[1,2]} \r\n"));
  EXPECT_FALSE(accepted("{} x"));
  EXPECT_FALSE(accepted("{}{}"));
  EXPECT_FALSE(accepted("[1]"));
  EXPECT_FALSE(accepted("1"));
  EXPECT_FALSE(accepted("\"text\""));
}

TEST(BoundedJsonParse, NestingStopsAtTwelveEvenWhereCjsonWouldGoOn) {
  EXPECT_TRUE(accepted(nested_objects(12)));
  const std::string thirteen = nested_objects(13);
  EXPECT_FALSE(accepted(thirteen));
  // Shows that the refusal above comes from the bound of twelve and not from cJSON, which takes
  // the same text.
  cJSON* plain = cJSON_Parse(thirteen.c_str());
  EXPECT_NE(plain, nullptr);
  cJSON_Delete(plain);
  // One bracket closes more than was opened, and the next text closes an array with a brace.
  // Counting depth alone would not catch the second.
  EXPECT_FALSE(accepted("{\"a\":[1]]}"));
  EXPECT_FALSE(accepted("{\"a\":[1}"));
}

TEST(BoundedJsonParse, RefusesMalformedTextBeforeOrAfterCjson) {
  struct Case {
    const char* json;
    bool ok;
  };
  // An escaped zero would cut the C string that cJSON hands out, so it is refused, while an
  // escaped backslash followed by u0000 is harmless text. Names are compared exactly, so "a" and
  // "A" may stand side by side, and a duplicate is found in nested objects too. The row that ends
  // in a lone backslash checks that the scan does not step past the end of the text.
  const Case cases[] = {
      {R"({"n":01})", false},
      {R"({"n":-})", false},
      {R"({"n":1.})", false},
      {R"({"n":1e})", false},
      {R"({"n":1x})", false},
      {R"({"n":-0.5e+3})", true},
      {R"({"n":[0,1E-2,-7]})", true},
      {R"({"n":1e999})", false},  // passes the scan, infinite in cJSON
      {R"({"s":"a\u0000b"})", false},
      {"{\"s\":\"a\tb\"}", false},
      {R"({"s":"a\tb"})", false},  // passes the scan, but a tab is no text byte
      {R"({"s":"q\"\u00e9\/"})", true},
      {R"({"s":"\\u0000"})", true},  // an escaped backslash, then plain text
      {R"({"s":"a\)", false},
      {R"({"s":"open})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"A":2})", true},
      {R"({"o":{"x":1,"y":{"k":1,"k":1}}})", false},
      {"{\"s\":\"a\x7f\"}", false},
      {"{\"s\":\"\xc0\x80\"}", false},
      {"{\"s\":\"\xed\xa0\x80\"}", false},
      {"{\"\xff\":1}", false},
      {"{\"s\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted(c.json), c.ok) << c.json;
}

TEST(BoundedJsonParse, SyntaxHalfLeavesTheTreeRulesToTheCaller) {
  // Duplicates and wide objects pass the syntax half; the depth limit is the caller's.
  EXPECT_TRUE(bj::parse_syntax(R"({"a":1,"a":2})", 64, bj::max_depth));
  // One member more than parse accepts in an object.
  EXPECT_TRUE(bj::parse_syntax(object_with_members(129), 8192, bj::max_depth));
  // Sixteen levels are beyond the twelve of parse but pass here, because the limit is the
  // argument.
  EXPECT_TRUE(bj::parse_syntax(nested_objects(16), 4096, 16));
  EXPECT_FALSE(bj::parse_syntax(nested_objects(17), 4096, 16));
  EXPECT_FALSE(bj::parse_syntax(R"({"n":01})", 64, bj::max_depth));
  // The rule that the root is an object belongs to the syntax half as well.
  EXPECT_FALSE(bj::parse_syntax("[]", 64, bj::max_depth));
}

TEST(JsonRead, WholeNumbersAndBits) {
  const bj::Tree root = bj::parse(
      R"({"max":4294967295,"over":4294967296,"neg":-1,"half":0.5,"exp":1e2,"s":"1","t":true,"f":false,"one":1,"two":2})",
      4096);
  ASSERT_TRUE(root);
  // A start value that no member has, so a read that wrote nothing would be noticed.
  std::uint32_t n = 7;
  EXPECT_TRUE(tessaline::platform::whole_number(member(root.get(), "max"), n));
  EXPECT_EQ(n, 4294967295u);
  // The value counts and not its spelling: 1e2 is the whole number 100.
  EXPECT_TRUE(tessaline::platform::whole_number(member(root.get(), "exp"), n));
  EXPECT_EQ(n, 100u);
  // Set again so that the check after the loop proves that failed reads leave the output alone.
  // "over" is one more than 32 bits can hold.
  n = 7;
  for (const char* key : {"over", "neg", "half", "s", "t", "missing"}) {
    EXPECT_FALSE(tessaline::platform::whole_number(member(root.get(), key), n)) << key;
  }
  EXPECT_EQ(n, 7u);

  bool b = false;
  EXPECT_TRUE(tessaline::platform::boolean_or_bit(member(root.get(), "t"), b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(tessaline::platform::boolean_or_bit(member(root.get(), "f"), b));
  EXPECT_FALSE(b);
  // `b` is false at this point, so the bit 1 must really be written. Of the numbers, only 0.5, 2
  // and -1 are tried as refusals below.
  EXPECT_TRUE(tessaline::platform::boolean_or_bit(member(root.get(), "one"), b));
  EXPECT_TRUE(b);
  for (const char* key : {"two", "half", "s", "neg", "missing"}) {
    EXPECT_FALSE(tessaline::platform::boolean_or_bit(member(root.get(), key), b)) << key;
  }
}

TEST(BoundedJsonParse, ChildAndNodeBudgets) {
  EXPECT_TRUE(accepted(object_with_members(128), 8192));
  EXPECT_FALSE(accepted(object_with_members(129), 8192));
  EXPECT_TRUE(accepted("{\"a\":" + array_of(128) + "}", 8192));
  EXPECT_FALSE(accepted("{\"a\":" + array_of(129) + "}", 8192));

  // Root, six arrays of 126 numbers and five number members: 768 nodes.
  std::string doc = "{";
  // Each array counts as one node plus its 126 numbers, so six make 762; the root and five numbers
  // bring it to 768. With 126 children the arrays stay under the width limit of 128, so only the
  // node budget can refuse the longer document.
  for (int i = 0; i < 6; ++i) doc += "\"a" + std::to_string(i) + "\":" + array_of(126) + ",";
  for (int i = 0; i < 5; ++i) doc += "\"n" + std::to_string(i) + "\":0,";
  // The loops leave a comma at the end, which is cut off here and used by the next line to attach
  // one more member.
  EXPECT_TRUE(accepted(doc.substr(0, doc.size() - 1) + "}", 8192));
  EXPECT_FALSE(accepted(doc + "\"extra\":0}", 8192));
}

TEST(BoundedJsonInspect, CountsEveryNodeIncludingTheRoot) {
  cJSON* tree = cJSON_Parse(R"({"a":[1,2],"b":{"c":null}})");
  ASSERT_NE(tree, nullptr);
  std::uint32_t nodes = 0;
  EXPECT_TRUE(bj::inspect_tree(tree, nodes));
  // The root, a, its two numbers, b and c.
  EXPECT_EQ(nodes, 6u);
  // The count goes on from the value passed in. Room for five nodes is left and this tree needs
  // six.
  nodes = bj::max_nodes - 5;  // a shared budget runs out across calls
  EXPECT_FALSE(bj::inspect_tree(tree, nodes));
  cJSON_Delete(tree);
  std::uint32_t none = 0;
  EXPECT_FALSE(bj::inspect_tree(nullptr, none));
}

TEST(BoundedJsonText, ValidTextTable) {
  struct Case {
    const char* bytes;
    bool ok;
  };
  // The bytes around the edges of UTF-8 are tried from both sides: f4 8f bf bf is the last code
  // point and f4 90 80 80 the first one beyond it. Tab and DEL are refused although they are valid
  // UTF-8, whereas U+0080 passes.
  const Case cases[] = {
      {"", true},
      {"plain ascii ~", true},
      {"\xc2\x80", true},          // U+0080 is allowed
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"tab\there", false},
      {"del\x7f", false},
      {"\xc1\xbf", false},          // overlong two-byte lead
      {"\xe0\x9f\xbf", false},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
      {"\xed\xbf\xbf", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},              // lone continuation
      {"\xe2\x82", false},          // cut short
      {"\xe2\x28\xa1", false},      // bad continuation
  };
  for (const Case& c : cases) EXPECT_EQ(valid_text(c.bytes), c.ok) << c.bytes;
}

TEST(BoundedJsonText, MemberAndTextReadOnlyWhatFits) {
  bj::Tree tree = bj::parse(R"({"Name":"abc","long":"abcd","n":5,"o":{}})", 4096);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(text(member(tree.get(), "Name"), 3), "abc");
  // A text over the limit reads as empty and is not cut to fit, so a caller never gets half a
  // value.
  EXPECT_EQ(text(member(tree.get(), "long"), 3), "");
  EXPECT_EQ(text(member(tree.get(), "long"), 4), "abcd");
  EXPECT_EQ(member(tree.get(), "name"), nullptr);
  EXPECT_EQ(member(tree.get(), "missing"), nullptr);
  // Looking into a number or into null gives null, so lookups can be nested without a check after
  // each step.
  EXPECT_EQ(member(member(tree.get(), "n"), "x"), nullptr);
  EXPECT_EQ(member(nullptr, "x"), nullptr);
  EXPECT_EQ(text(member(tree.get(), "n"), 10), "");
  EXPECT_EQ(text(member(tree.get(), "o"), 10), "");
  EXPECT_EQ(text(nullptr, 10), "");

  // Built without the parser, so `text` has to look at the bytes itself and cannot rely on the
  // parser having refused them.
  cJSON* built = cJSON_CreateString("ok\x01");
  EXPECT_EQ(text(built, 10), "");
  cJSON_Delete(built);
}

TEST(JsonRead, PresentTextAndBoundedNumbersTellMissingFromEmpty) {
  using tessaline::platform::number_between;
  using tessaline::platform::present_text;
  using tessaline::platform::whole_number_up_to;
  bj::Tree tree = bj::parse(R"({"empty":"","long":"abcd","n":2.5,"w":7,"neg":-1})", 4096);
  ASSERT_NE(tree, nullptr);
  // Here "" means that the member is there and empty, while no value covers a missing, overlong or
  // wrongly typed one. Plain `text` returns "" for all of these.
  EXPECT_EQ(present_text(member(tree.get(), "empty"), 3), std::optional<std::string>(""));
  EXPECT_EQ(present_text(member(tree.get(), "long"), 3), std::nullopt);
  EXPECT_EQ(present_text(member(tree.get(), "missing"), 3), std::nullopt);
  EXPECT_EQ(present_text(member(tree.get(), "n"), 3), std::nullopt);
  // Both ends of the range belong to it: 2.5 passes with an upper end of 2.5, and -1 below with a
  // lower end of -1.
  EXPECT_EQ(number_between(member(tree.get(), "n"), 0.0, 2.5), std::optional<double>(2.5));
  EXPECT_EQ(number_between(member(tree.get(), "n"), 0.0, 2.4), std::nullopt);
  EXPECT_EQ(number_between(member(tree.get(), "neg"), -1.0, 0.0), std::optional<double>(-1.0));
  EXPECT_EQ(number_between(member(tree.get(), "empty"), 0.0, 9.0), std::nullopt);
  EXPECT_EQ(whole_number_up_to(member(tree.get(), "w"), 7), std::optional<std::uint32_t>(7));
  EXPECT_EQ(whole_number_up_to(member(tree.get(), "w"), 6), std::nullopt);
  // 2.5 is under the limit of 9 but is not whole.
  EXPECT_EQ(whole_number_up_to(member(tree.get(), "n"), 9), std::nullopt);
}

TEST(BoundedJsonParse, UniqueMembersAcrossTheWholeTree) {
  // The last two arguments are the depth and node limits. The name b appears three times here, but
  // in three different objects, so nothing is a duplicate.
  EXPECT_NE(bj::parse_unique_members(R"({"a":{"b":1},"c":[{"b":2},{"b":3}]})", 4096, 4, 64), nullptr);
  EXPECT_EQ(bj::parse_unique_members(R"({"a":{"b":1,"b":2}})", 4096, 4, 64), nullptr);
  EXPECT_EQ(bj::parse_unique_members(R"({"c":[{"b":2,"b":3}]})", 4096, 4, 64), nullptr);
  // The root object and four arrays make five levels where four are allowed.
  EXPECT_EQ(bj::parse_unique_members(R"({"a":[[[[1]]]]})", 4096, 4, 64), nullptr) << "five levels";
  // The root, the array and three numbers make five nodes where four are allowed.
  EXPECT_EQ(bj::parse_unique_members(R"({"a":[1,2,3]})", 4096, 4, 4), nullptr) << "five nodes";
  EXPECT_EQ(bj::parse_unique_members("{\"a\":\"\xff\"}", 4096, 4, 64), nullptr) << "not UTF-8";
}

TEST(BoundedJsonAsciiId, Table) {
  // Ten characters with a limit of ten, one from each allowed kind among them.
  EXPECT_TRUE(bj::ascii_id("abc_DEF-09", 10));
  EXPECT_FALSE(bj::ascii_id("abc_DEF-09", 9));
  EXPECT_FALSE(bj::ascii_id("", 10));
  EXPECT_FALSE(bj::ascii_id("a b", 10));
  EXPECT_FALSE(bj::ascii_id("a.b", 10));
  EXPECT_FALSE(bj::ascii_id("caf\xc3\xa9", 10));
}

// When a tree goes, no freed block may still hold a secret value, whether
// the tree was handed out or refused.
namespace {

class WipeOnFree : public ::testing::Test {
 protected:
  // As a fixture member it exists before the test body parses anything and outlives the trees
  // declared there.
  json_test::CjsonFreeWatch watch{"hunter2-secret"};
};

}  // namespace

TEST_F(WipeOnFree, HandedOutTreeIsWipedWhenReleased) {
  bj::Tree tree = bj::parse(
      R"({"user":"me","password":"hunter2-secret","deep":{"list":["x","hunter2-secret\u00e9"]}})",
      4096);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(text(member(tree.get(), "password"), 64), "hunter2-secret");
  // Released by hand, because the watch can only report on blocks that have already been freed.
  tree.reset();
  EXPECT_TRUE(watch.all_freed());
  EXPECT_TRUE(watch.unwiped().empty()) << watch.first_unwiped();
}

TEST_F(WipeOnFree, TreeRefusedAfterParsingIsWipedToo) {
  // Three different reasons to refuse: a duplicate name, text behind the root and an infinite
  // number. Each document carries the secret, so each way out has to wipe it.
  EXPECT_EQ(bj::parse(R"({"password":"hunter2-secret","password":"again"})", 4096), nullptr);
  EXPECT_EQ(bj::parse(R"({"password":"hunter2-secret"} trailing)", 4096), nullptr);
  EXPECT_EQ(bj::parse(R"({"password":"hunter2-secret","n":1e999})", 4096), nullptr);
  EXPECT_TRUE(watch.all_freed());
  EXPECT_TRUE(watch.unwiped().empty());
}

TEST_F(WipeOnFree, WatcherDoesSeeUnwipedFrees) {
  // Guards the two tests above against a watcher that never looks.
  cJSON* plain = cJSON_Parse(R"({"password":"hunter2-secret"})");
  ASSERT_NE(plain, nullptr);
  cJSON_Delete(plain);
  // One block only, the string value; this document holds the secret nowhere else.
  EXPECT_EQ(watch.unwiped().size(), 1u);
  // Both functions must accept null.
  bj::wipe_json(nullptr);
  bj::delete_json(nullptr);
}

TEST_F(WipeOnFree, EveryFrontDoorHandsOutTheOneWipingOwner) {
  // With one type for all parsers, a tree cannot end up with an owner that frees without wiping.
  static_assert(std::is_same_v<bj::Tree, tessaline::core::JsonTree>);
  using Parse = tessaline::core::JsonTree (*)(std::string_view);
  struct Door {
    const char* name;
    Parse parse;
  };
  // The lambdas capture nothing, so they convert to the plain function pointer and give the
  // parsers, with their different limits, one signature.
  const Door doors[] = {
      {"trace", [](std::string_view t) { return tessaline::core::parse_bounded_json(t); }},
      {"bounded", [](std::string_view t) { return bj::parse(t, 4096); }},
      {"syntax", [](std::string_view t) { return bj::parse_syntax(t, 4096, bj::max_depth); }},
      {"unique members", [](std::string_view t) { return bj::parse_unique_members(t, 4096, 4, 64); }},
  };
  // The secret stands as a value, deep in an array and as a member name.
  const std::string doc =
      R"({"auth":{"password":"hunter2-secret"},"list":["x","hunter2-secret"],"hunter2-secret":1})";
  for (const Door& door : doors) {
    tessaline::core::JsonTree tree = door.parse(doc);
    ASSERT_NE(tree, nullptr) << door.name;
    tree.reset();
    // Refused only after cJSON built the tree.
    EXPECT_EQ(door.parse(doc + " trailing"), nullptr) << door.name;
    // Read inside the loop so that a failure names the parser that caused it.
    EXPECT_TRUE(watch.unwiped().empty()) << door.name << ": " << watch.first_unwiped();
  }
  EXPECT_TRUE(watch.all_freed());
}

TEST(BoundedJsonWipe, WipeJsonZeroesEveryValueAndLeavesTheNames) {
  bj::Tree tree = bj::parse(R"({"password":"hunter2","list":[{"code":"1234"}],"n":5})", 4096);
  ASSERT_NE(tree, nullptr);
  // Wipes in place without freeing, so the nodes can still be looked up below. Names stay readable
  // here; that a released tree keeps no secret name either is checked in the test above.
  bj::wipe_json(tree.get());
  const cJSON* password = member(tree.get(), "password");
  ASSERT_NE(password, nullptr);
  // Compared with explicit lengths, since a comparison as C strings would end at the first zero
  // and pass after a single wiped byte.
  EXPECT_EQ(std::string_view(password->valuestring, 7), std::string_view("\0\0\0\0\0\0\0", 7));
  const cJSON* code = member(cJSON_GetArrayItem(member(tree.get(), "list"), 0), "code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(std::string_view(code->valuestring, 4), std::string_view("\0\0\0\0", 4));
  // Numbers are left as they were.
  EXPECT_EQ(member(tree.get(), "n")->valueint, 5);
}
