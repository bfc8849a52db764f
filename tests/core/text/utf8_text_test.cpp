#include "core/text/utf8_text.h"

#include "core/text/hex_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaline::core;

namespace {

// The bytes in hexadecimal, for a failure message a person can read.
std::string hex(const std::string& bytes) {
  return lower_hex_text({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

}  // namespace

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
      // The edges of RFC 3629's table of well-formed byte sequences.
      {"\xdf\xbf", true, true},              // U+07FF, last two-byte form
      {"\xe0\xa0\x80", true, true},          // U+0800, first three-byte form
      {"\xed\x9f\xbf", true, true},          // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true, true},          // U+E000, just above them
      {"\xef\xbf\xbf", true, true},          // U+FFFF
      {"\xf0\x90\x80\x80", true, true},      // U+10000, first four-byte form
      {"\xf1\x80\x80\x80", true, true},      // U+40000
      {"\xf3\xbf\xbf\xbf", true, true},      // U+FFFFF
      {"\xf4\x8f\xbf\xbf", true, true},      // U+10FFFF, the last code point
      {"\xc0\xaf", false, false},            // overlong "/"
      {"\xe0\x80\x80", false, false},        // overlong three-byte NUL
      {"\xe0\x80\xaf", false, false},        // overlong three-byte "/"
      {"\xf0\x80\x80\x80", false, false},    // overlong four-byte NUL
      {"\xf0\x80\x80\xaf", false, false},    // overlong four-byte "/"
      {"\xed\xbf\xbf", false, false},        // last surrogate
      {"\xed\xb0\x80", false, false},        // low surrogate
      {"\xed\xa0\x80\xed\xb0\x80", false, false},  // surrogate pair (CESU-8)
      {"\xf7\xbf\xbf\xbf", false, false},    // U+1FFFFF, lead F7
      {"\xf8\x88\x80\x80\x80", false, false},  // five-byte form
      {"\xfc\x84\x80\x80\x80\x80", false, false},  // six-byte form
      {"\xfe", false, false},
      {"\xff", false, false},
      {"\xc3", false, false},                 // cut short at the end: two-byte
      {"\xf0\x9f\x98", false, false},        // four-byte
      {"\xf0\x9f\x98" "a", false, false},     // cut short by an ASCII byte
      {"\xe2\x82\xe2\x82\xac", false, false},  // cut short by the next lead
      {"\xf4\x8f\xbf\xc0", false, false},    // last byte no continuation
      {"a\xbf" "b", false, false},             // a lone continuation byte
      {"\xc3\xa9\xa9", false, false},        // one continuation too many
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.utf8) << hex(c.bytes);
    EXPECT_EQ(printable_utf8(c.bytes), c.printable) << hex(c.bytes);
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
