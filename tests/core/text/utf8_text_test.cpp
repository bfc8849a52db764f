#include "core/text/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaline::core;

TEST(Utf8Text, FormsAndControlBytes) {
  struct Case {
    std::string bytes;
    bool utf8;
    bool printable;
  };
  const Case cases[] = {
      {"", true, true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, true},
      {"\xc2\x80\xc2\x9f", true, true},  // C1 code points pass
      {"a\tb\n", true, false},
      {std::string("a\0b", 3), true, false},
      {"\x7f", true, false},
      {"\xc0\x80", false, false},
      {"\xc1\xbf", false, false},
      {"\xe0\x9f\xbf", false, false},       // overlong three-byte form
      {"\xed\xa0\x80", false, false},       // surrogate
      {"\xf0\x8f\xbf\xbf", false, false},   // overlong four-byte form
      {"\xf4\x90\x80\x80", false, false},   // above U+10FFFF
      {"\xf5\x80\x80\x80", false, false},
      {"\xe2\x82", false, false},           // cut short
      {"\x80", false, false},
      {"\xc3\x28", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.utf8) << c.bytes;
    EXPECT_EQ(printable_utf8(c.bytes), c.printable) << c.bytes;
  }
}

TEST(Utf8Text, BambuPrinterName) {
  EXPECT_TRUE(valid_bambu_printer_name("X1C Workshop"));
  EXPECT_TRUE(valid_bambu_printer_name(std::string(48, 'n')));
  EXPECT_TRUE(valid_bambu_printer_name(std::string(16, 'n') + std::string(16, 'x') + "\xe2\x82\xac" +
                                       std::string(13, 'z')));
  EXPECT_FALSE(valid_bambu_printer_name(std::string(49, 'n')));
  EXPECT_FALSE(valid_bambu_printer_name(""));
  EXPECT_FALSE(valid_bambu_printer_name("a\rb"));
  EXPECT_FALSE(valid_bambu_printer_name("\xff"));
}

TEST(Utf8Text, PrefixNeverEndsInsideACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xc3\xa9", 2, "a"},            // é would be cut after its first byte
      {"a\xc3\xa9", 3, "a\xc3\xa9"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", 3, ""},      // a four-byte character that does not fit
      {"xyz", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << c.text << " " << c.max;
}
