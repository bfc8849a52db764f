/*
 * Covers the check that accepts a device name and the function that turns a name into a lower-case
 * ASCII slug. The check refuses malformed UTF-8, whereas the slug gets past it, mostly by treating
 * bad bytes as separators.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/device/settings/device_name.h"

using namespace tessaline::core;

namespace {

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

// The limit is 16 characters, not bytes: 16 four-byte characters pass with 64 bytes, 17 two-byte
// ones fail with 34. Control characters are refused up to U+009F, so U+00A0 is the first one
// allowed after them.
TEST(DeviceName, Validity) {
  const std::string four_byte = "\xF0\x9F\x96\xA8";  // U+1F5A8
  struct Case {
    const char* what;
    // Some literals are split, as in "a\x7F" "b", because a hex escape would otherwise take the b
    // as another digit.
    std::string name;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"plain", "Workshop display", true},
      {"16 characters", "abcdefghijklmnop", true},
      {"17 characters", "abcdefghijklmnopq", false},
      {"16 four-byte characters (64 bytes)", repeat(four_byte, 16), true},
      {"17 two-byte characters", repeat("\xC3\xA9", 17), false},
      {"65 bytes", std::string(65, 'a'), false},
      {"leading space", " name", false},
      {"trailing space", "name ", false},
      {"inner spaces", "a  b", true},
      {"only a space", " ", false},
      {"tab", "a\tb", false},
      {"DEL", "a\x7F" "b", false},
      {"U+0085", "a\xC2\x85" "b", false},
      {"U+009F", "a\xC2\x9F" "b", false},
      {"U+00A0", "a\xC2\xA0" "b", true},
      {"overlong NUL", "a\xC0\x80" "b", false},
      {"surrogate", "a\xED\xA0\x80" "b", false},
      {"above U+10FFFF", "a\xF4\x90\x80\x80", false},
      {"cut sequence", "a\xC3", false},
      {"stray continuation", "a\x80", false},
      {"Polish", "Drukarka \xC5\xBC\xC3\xB3\xC5\x82ta", true},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_device_name(c.name), c.valid) << c.what;
}

// A run of separators becomes one dash, and none is left at either end. The overlong pair C1 81
// decodes to (1 << 6) | 1 = 0x41, which is A.
TEST(DeviceName, Slug) {
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84", "zazolc-gesla-jazn"},
      {"  \xC3\x9Cn\xC3\xB6 -- Dr\xC3\xBC" "cker!!", "uno-drucker"},
      {"\xC3\x86ther", "ther"},  // U+00C6 separates
      {"Stra\xC3\x9F" "e", "strasse"},
      {"___", ""},
      {"", ""},
      {"Printer_2.local", "printer-2-local"},
      {"\xC5\x92uvre \xC3\x98ster", "oeuvre-oster"},
      {"caf\xC3\xA9\xE2\x98\x95" "bar", "cafe-bar"},  // a non-Latin character separates
      {"a\xFF" "b", "a-b"},                          // a stray byte separates
      {"ab\xE2\x82", "ab"},                          // a lead byte too close to the end
      {"\xC1\x81x", "ax"},                           // lenient: the overlong A reads as A
      {"A\xC3\x97" "B\xC3\xB7" "C", "a-b-c"},         // multiplication and division signs
  };
  for (const Case& c : cases) EXPECT_EQ(device_name_slug(c.name), c.slug) << c.name;
}
