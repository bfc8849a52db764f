// Base64 as the page and the app exchange it: the catalogue going in, the
// report archive's chunks coming out, where nothing outside the standard
// alphabet and its fill is skipped or repaired.
#include "app/window/base64_text.h"

#include <gtest/gtest.h>

using app::base64_decode_strict;
using app::base64_encode;

TEST(Base64Text, EncodesAndDecodesEveryByteAndEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string part = bytes.substr(0, length);
    const std::string text = base64_encode(part);
    EXPECT_EQ(text.size(), 4 * ((length + 2) / 3)) << length;
    EXPECT_EQ(base64_decode_strict(text), part) << length;
  }
  EXPECT_EQ(base64_encode("PK\x03\x04"), "UEsDBA==");
  EXPECT_EQ(base64_encode(std::string(49152, 'x')).size(), 65536u);
}

TEST(Base64Text, RefusesWhatIsNotStrictStandardBase64) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case refused[] = {
      {"UEsD BA==", "a space inside"},
      {"UEsDBA==\n", "a line break at the end"},
      {" UEsDBA==", "leading white space"},
      {"UEsDBA", "no fill"},
      {"UEsDBA=", "half a fill"},
      {"UE=DBA==", "fill inside a group"},
      {"UEsD=A==", "fill before the last group's end"},
      {"UEsDB=A=", "fill followed by a character"},
      {"A===", "three fill characters"},
      {"====", "only fill"},
      {"UEs-BA==", "URL-safe alphabet (-)"},
      {"UEs_BA==", "URL-safe alphabet (_)"},
      {"UEsDBA==UEsD", "a group after the fill"},
      {"UEsD\xc3\xa9", "a byte outside ASCII"},
      // "=" is fill only: it may close the last group, never stand before a
      // character of the alphabet.
      {"BA=E", "fill in the third place, then a letter"},
      {"BA=A", "fill in the third place, then the letter of zero bits"},
      {"QUJDBA=E", "fill in the third place of a last group, then a letter"},
      {"BA=EQUJD", "fill in the third place, then a letter and a group"},
      {"B=AE", "fill in the second place"},
      {"B=A=", "fill in the second and fourth places"},
      {"=AAA", "fill in the first place"},
      {"QUJD=AAA", "fill opening the last group"},
      {"B===", "fill from the second place"},
      {"BA==QUJD", "a group after a group with fill"},
      {"BA==BA==", "two groups with fill"},
      {"BA= ", "a space after the fill"},
      {"BA =", "a space before the fill"},
      {"BA==\r\n\r\n", "line breaks after the fill"},
      {"BA=\n", "a line break in place of the fill"},
  };
  for (const Case& c : refused) EXPECT_FALSE(base64_decode_strict(c.text).has_value()) << c.why;
  // Beside them, the fill where it belongs: one or two "=" closing the last
  // group.
  EXPECT_EQ(base64_decode_strict("BA=="), std::string("\x04"));
  EXPECT_EQ(base64_decode_strict("BAE="), std::string("\x04\x01"));
  EXPECT_EQ(base64_decode_strict("QUJDBA=="), std::string("ABC\x04"));
  EXPECT_EQ(base64_decode_strict("QUJDBAE="), std::string("ABC\x04\x01"));
  EXPECT_EQ(base64_decode_strict(""), std::string());
  EXPECT_EQ(base64_decode_strict(std::string_view("UEsD\0BA=", 8)), std::nullopt);
}
