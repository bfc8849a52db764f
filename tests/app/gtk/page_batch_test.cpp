// The page's batch argument: one JSON array of the messages' texts, and no
// copy of a secret among them left in freed memory, whether the variant is
// read by its members or as bytes.
#include "app/gtk/page_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/heap_free_watch.h"

namespace {

// The array text inside the variant itself, not a copy.
const char* batch_text(GVariant* arguments) {
  const char* value = nullptr;
  return g_variant_lookup(arguments, "value", "&s", &value) ? value : "(no value)";
}

}  // namespace

TEST(PageBatch, OneArrayOfTheTextsInOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {R"({"type":"begin"})"},
      {R"({"type":"progress","n":1})", R"({"type":"auth","name":"Caf\u00e9 \u2603"})", "{}"},
      {std::string(100000, ' ') + "{}"},
  };
  for (const std::vector<std::string>& messages : cases) {
    GVariant* arguments = app::page_batch_arguments(messages);
    ASSERT_NE(arguments, nullptr);
    EXPECT_FALSE(g_variant_is_floating(arguments));
    EXPECT_TRUE(g_variant_is_of_type(arguments, G_VARIANT_TYPE("a{sv}")));
    std::string expected = "[";
    for (const std::string& message : messages) expected += (expected.size() > 1 ? "," : "") + message;
    EXPECT_EQ(batch_text(arguments), expected + "]");
    EXPECT_EQ(g_variant_n_children(arguments), 1u);
    g_variant_unref(arguments);
  }
}

TEST(PageBatch, NoCopyOfASecretIsLeftInFreedMemory) {
  if (!heap_test::HeapFreeWatch::available()) GTEST_SKIP() << "needs the sanitizer build's free hook";
  const std::string secret = "printer-secret-7f3a9c";
  const std::vector<std::string> messages = {R"({"type":"progress","n":1})",
                                             R"({"type":"auth","api_key":")" + secret + R"("})"};
  heap_test::HeapFreeWatch watch(secret);
  GVariant* arguments = app::page_batch_arguments(messages);
  // Read as a consumer may: the member as text, then the serialised bytes of the whole and of the member.
  EXPECT_NE(std::strstr(batch_text(arguments), secret.c_str()), nullptr);
  EXPECT_NE(g_variant_get_data(arguments), nullptr);
  GVariant* value = g_variant_lookup_value(arguments, "value", G_VARIANT_TYPE_STRING);
  ASSERT_NE(value, nullptr);
  EXPECT_NE(g_variant_get_data(value), nullptr);
  g_variant_unref(value);
  g_variant_unref(arguments);
  EXPECT_GT(watch.freed(), 0);
  EXPECT_EQ(watch.unwiped(), 0);
}
