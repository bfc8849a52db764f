// Bytes written as lower-case hexadecimal, and hexadecimal digits read back.
#include "core/text/hex_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace tessaline::core;

TEST(HexText, TwoLowerCaseDigitsAByteHighNibbleFirst) {
  const std::array<unsigned char, 6> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(lower_hex_text(bytes), "00017f80abff");
  EXPECT_EQ(lower_hex_text({}), "");
}

TEST(HexText, DigitsOfEitherCase) {
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(hex_digit_value(c), c - '0');
  for (char c = 'a'; c <= 'f'; ++c) EXPECT_EQ(hex_digit_value(c), c - 'a' + 10);
  for (char c = 'A'; c <= 'F'; ++c) EXPECT_EQ(hex_digit_value(c), c - 'A' + 10);
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', 'x', '\xC0'}) {
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
    EXPECT_FALSE(hex_digit(c)) << static_cast<int>(c);
  }
  EXPECT_TRUE(hex_digit('F'));
  EXPECT_TRUE(hex_digit('0'));
}

}  // namespace
