// Letter case and blanks as protocols compare texts: A to Z only, whatever
// else a byte might mean in some locale or encoding.
#include "core/text/ascii_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tessaline::core;

TEST(AsciiText, OnlyAToZFold) {
  EXPECT_EQ(ascii_lowered("Set-LED_01 @[`{"), "set-led_01 @[`{");
  // UTF-8 (here "ÄÖ") and every other byte stay as they are.
  EXPECT_EQ(ascii_lowered("\xC3\x84\xC3\x96Z"), "\xC3\x84\xC3\x96z");
  EXPECT_EQ(ascii_lowered(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower('['), '[');
  EXPECT_EQ(ascii_lower('\xC0'), '\xC0');
}

TEST(AsciiText, ComparisonsIgnoreAsciiCaseOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Digest", "dIGEST", true},  {"_ipp._tcp.local", "_IPP._TCP.Local", true}, {"", "", true},
      {"a", "", false},            {"abc", "abd", false},                        {"\xC3\xA4", "\xC3\x84", false},
      {"@", "`", false},  // one apart, like "A" and "a", but no letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(ascii_equal_ignoring_case(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
  EXPECT_TRUE(ascii_ends_with_ignoring_case("Printer._UDP.local", "._udp.local"));
  EXPECT_TRUE(ascii_ends_with_ignoring_case("x", ""));
  EXPECT_FALSE(ascii_ends_with_ignoring_case("local", ".local"));
  EXPECT_FALSE(ascii_ends_with_ignoring_case("a.locals", ".local"));
}

TEST(AsciiText, LettersAndDigitsAreAsciiOnly) {
  struct Case {
    std::string_view text;
    bool letters_and_digits;
    bool digits;
  };
  const Case cases[] = {
      {"01P00A000000001", true, false}, {"0123456789", true, true}, {"", false, false},
      {"ab-1", false, false},           {"12 3", false, false},     {"\xC3\xA4", false, false},
      {"Zz09", true, false},            {"/:@[`{", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_letters_and_digits(c.text), c.letters_and_digits) << c.text;
    EXPECT_EQ(ascii_digits(c.text), c.digits) << c.text;
  }
  // The bytes next to the ranges: '/' ':' '@' '[' '`' '{'.
  for (const char c : {'/', ':', '@', '[', '`', '{', '\0', '\x80'}) {
    EXPECT_FALSE(ascii_letter(c)) << c;
    EXPECT_FALSE(ascii_digit(c)) << c;
    EXPECT_FALSE(ascii_letter_or_digit(c)) << c;
  }
  EXPECT_TRUE(ascii_letter('a') && ascii_letter('z') && ascii_letter('A') && ascii_letter('Z'));
  EXPECT_TRUE(ascii_digit('0') && ascii_digit('9'));
}

TEST(AsciiText, LettersAndDigitsLowered) {
  EXPECT_EQ(ascii_letters_and_digits_lowered("SET_LED"), "setled");
  EXPECT_EQ(ascii_letters_and_digits_lowered("set-led 2"), "setled2");
  EXPECT_EQ(ascii_letters_and_digits_lowered("Access_Code"), "accesscode");
  EXPECT_EQ(ascii_letters_and_digits_lowered("\xC3\x84-_ !"), "");
}

TEST(AsciiText, TrimTakesOnlyTheBlanksAsked) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t x y \t ", ascii_blanks, "x y"},
      {"\r\n x \r\n", ascii_blanks, "\r\n x \r\n"},
      {"\r\n x \r\n", " \t\r\n", "x"},
      {" \t\v\f\r\n x \n", ascii_white_space, "x"},
      {" \t ", ascii_blanks, ""},
      {"", ascii_blanks, ""},
      {"x", ascii_blanks, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_ascii(c.text, c.blanks), c.trimmed) << c.text;
  EXPECT_EQ(trim_ascii("  a  "), "a");
  // A view into the text itself, never a copy.
  const std::string_view text = "  abc ";
  EXPECT_EQ(trim_ascii(text).data(), text.data() + 2);
}

}  // namespace
