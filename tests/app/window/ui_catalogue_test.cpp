// The string catalogue the page reads and the back label the app takes from
// it.
#include "app/window/ui_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/support/standin.h"

using app::back_label;
using app::parse_catalogue;
using app::ui_language_index;

// A single wrong value refuses the whole text, so no catalogue is ever half taken.
TEST(UiCatalogue, OnlyAnObjectOfStringArraysIsACatalogue) {
  struct Case {
    const char* text;
    bool taken;
  };
  // An empty object and an empty array are both fine, so a catalogue need not hold any label at
  // all. A name given twice is refused rather than letting one of the two win, and so is text
  // after the closing brace.
  const Case cases[] = {
      {R"({"back":["Back","Wstecz"],"title":["Scanner"],"empty":[]})", true},
      {R"({})", true},
      {R"({"back":["Back"],"count":1})", false},
      {R"({"back":["Back",2]})", false},
      {R"({"back":["Back",null]})", false},
      {R"({"back":[["Back"]]})", false},
      {R"({"back":"Back"})", false},
      {R"([["Back"]])", false},
      {R"({"back":["Back"],"back":["Again"]})", false},
      {R"({"back":["Back"]} x)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_catalogue(c.text).has_value(), c.taken) << c.text;
  // The bytes are kept as read, for the page.
  const std::string text = "{ \"back\" : [ \"Back\" ] }\n";
  EXPECT_EQ(parse_catalogue(text)->bytes, text);
}

TEST(UiCatalogue, LanguageIndexFromTheFirstPreferredLanguage) {
  struct Case {
    std::optional<std::string_view> language;
    std::size_t index;
  };
  // The language decides and the region does not: "de_AT.UTF-8" gives 4 and "zh_TW" gives 5. The
  // comparison is by exact case, so "PL" is unknown. Index 0 serves English as well as unknown,
  // too short, empty and absent languages.
  const Case cases[] = {
      {"en_US", 0}, {"pl_PL", 1}, {"pl", 1}, {"es", 2}, {"fr_CA", 3}, {"de_AT.UTF-8", 4}, {"zh_TW", 5},
      {"pt_BR", 0}, {"PL", 0},    {"p", 0},  {"", 0},   {std::nullopt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_language_index(c.language), c.index) << c.language.value_or("(none)");
}

TEST(UiCatalogue, BackLabelFallsBackToTheFirstEntryThenToBack) {
  const auto full = parse_catalogue(R"({"back":["Back","Wstecz","Volver","Retour","Zurück","返回"]})");
  const auto one = parse_catalogue(R"({"back":["Wstecz"]})");
  const auto empty = parse_catalogue(R"({"back":[]})");
  const auto none = parse_catalogue(R"({"title":["Scanner"]})");
  EXPECT_EQ(back_label(*full, 1), "Wstecz");
  EXPECT_EQ(back_label(*full, 5), "返回");
  EXPECT_EQ(back_label(*full, ui_language_index("pt_BR")), "Back");
  // Index 4 is past the end of a list of one, so its first entry is used. That is "Wstecz" here,
  // which shows that it comes from the catalogue and not from the built-in "Back".
  EXPECT_EQ(back_label(*one, 4), "Wstecz");
  // With no entry to fall back to, whether the list is empty or absent, the label is the fixed
  // word "Back".
  EXPECT_EQ(back_label(*empty, 1), "Back");
  EXPECT_EQ(back_label(*none, 1), "Back");
  EXPECT_EQ(app::back_title("Wstecz", "https://cloud.lab.test/"),
            "\u2039  Wstecz    \u00b7    https://cloud.lab.test/");
}

// Only the member whose name is exactly "back" gives the labels: names that
// differ in case, or that "back" begins, ends or nearly spells, are page
// strings like any other, before or after "back".
TEST(UiCatalogue, OnlyTheExactNameBackGivesTheLabels) {
  // Members without the outer braces, so that the texts below can put them before or after the
  // real "back". The escape in the last name belongs to the JSON and reads as "backEN".
  const std::string near_misses =
      R"("backDE":["Zurück"],"Back":["Upper"],"BACK":["Shout"],"bAck":["Mixed"],"back ":["Space"],)"
      R"(" back":["Lead"],"backs":["Plural"],"xback":["Prefixed"],"bac":["Short"],"back_label":["Under"],)"
      R"("back.de":["Dot"],"backback":["Twice"],"\u0062ackEN":["Escaped"])";
  const auto without = parse_catalogue("{" + near_misses + "}");
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->back.empty());
  // With no labels, each language index has to end at the built-in word.
  for (std::size_t i = 0; i < std::size(app::ui_languages); ++i) EXPECT_EQ(back_label(*without, i), "Back") << i;

  const std::vector<std::string> labels{"Back", "Wstecz"};
  // The real member stands first, then last, then between two near misses, so neither the first
  // nor the last match may win by its place.
  const std::string texts[] = {R"({"back":["Back","Wstecz"],)" + near_misses + "}",
                               "{" + near_misses + R"(,"back":["Back","Wstecz"]})",
                               R"({"backDE":["Zurück"],"back":["Back","Wstecz"],"backs":["Plural"]})"};
  for (const std::string& text : texts) {
    const auto catalogue = parse_catalogue(text);
    ASSERT_TRUE(catalogue) << text;
    EXPECT_EQ(catalogue->back, labels) << text;
    EXPECT_EQ(back_label(*catalogue, ui_language_index("pl_PL")), "Wstecz") << text;
    // German has index 4, past the two labels, so the first entry is used.
    EXPECT_EQ(back_label(*catalogue, ui_language_index("de_DE")), "Back") << text;
  }

  // A name is compared once the JSON escapes are read: "\u0062ack" is "back".
  const auto escaped = parse_catalogue(R"({"backDE":["Zurück"],"\u0062ack":["Back","Wstecz"]})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->back, labels);
}

TEST(UiCatalogue, LoadingNamesTheFileThatFailed) {
  app_test::TempDir folder;
  // Nothing has been written to the folder yet, so this is the case of a file that is not there.
  const auto missing = app::load_catalogue(folder.path() / "strings.json");
  EXPECT_FALSE(missing.catalogue);
  EXPECT_NE(missing.error.find("strings.json could not be read"), std::string::npos) << missing.error;

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next line loads it. Opening it again further down replaces the old content.
  std::ofstream(folder.path() / "strings.json") << R"({"back":[1]})";
  const auto wrong = app::load_catalogue(folder.path() / "strings.json");
  EXPECT_FALSE(wrong.catalogue);
  EXPECT_NE(wrong.error.find("is not a JSON object of string arrays"), std::string::npos) << wrong.error;

  std::ofstream(folder.path() / "strings.json") << R"({"back":["Back"]})";
  EXPECT_EQ(app::load_catalogue(folder.path() / "strings.json").catalogue->back, std::vector<std::string>{"Back"});
}
