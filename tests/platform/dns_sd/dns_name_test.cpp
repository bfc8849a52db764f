/*
 * Reads DNS names out of raw message bytes, converts names between wire and text form, and checks
 * the result against tables. The first two tests feed hand-built messages to read_dns_name and
 * look at the error, the text of the returned wire name and the offset behind it. The later tests
 * start from text, go through dns_name_wire and come back through dns_name_text, which has to give
 * one canonical spelling. Bad input is expected to come back as a value: an error code, an empty
 * optional or an empty string.
 */
#include "platform/dns_sd/dns_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace dns = tessaline::platform;
using dns::DnsNameError;

// Each label is a length byte followed by that many x. The closing zero byte is left to the
// caller, so the result can also be continued with further labels.
std::string labels(int count, int length) {
  std::string out;
  for (int index = 0; index < count; ++index) out += static_cast<char>(length) + std::string(length, 'x');
  return out;
}

TEST(DnsName, ReadingFollowsPointersOnlyBackwards) {
  // Offsets: 0 "printer.local", 15 "ipp" + pointer to 8 ("local").
  const std::string base = std::string("\x07printer\x05local\x00", 15);
  struct Case {
    const char* what;
    std::string message;
    std::size_t offset;
    DnsNameError error;
    std::string text;
    // Where the message goes on behind the name as it stands at `offset`, not behind the target of
    // a pointer: "ipp" at 15 takes 4 bytes and its pointer 2, so 21. Rows that expect an error
    // carry an unchecked 0.
    std::size_t next;
  };
  // The strings have explicit lengths because they hold zero bytes, and "\x01" "a" is split so
  // that the hex escape does not swallow the letter. In the chain row, reading starts at 21 with
  // "a", jumps to 15 for "ipp" and from there to 8 for "local".
  const Case cases[] = {
      {"plain name", base, 0, DnsNameError::none, "printer.local.", 15},
      {"pointer back", base + std::string("\x03ipp\xC0\x08", 6), 15, DnsNameError::none, "ipp.local.", 21},
      {"chain of pointers back", base + std::string("\x03ipp\xC0\x08\x01" "a\xC0\x0F", 10), 21, DnsNameError::none,
       "a.ipp.local.", 25},
      {"pointer to itself", base + std::string("\xC0\x0F", 2), 15, DnsNameError::bad_pointer, "", 0},
      {"pointer forward", std::string("\xC0\x02\x01" "a\x00", 5), 0, DnsNameError::bad_pointer, "", 0},
      {"two pointers aiming at each other", base + std::string("\x01" "a\xC0\x13\xC0\x11", 6), 15,
       DnsNameError::bad_pointer, "", 0},
      {"label past the end", std::string("\x05loc", 4), 0, DnsNameError::past_end, "", 0},
      {"no end label", std::string("\x03" "abc", 4), 0, DnsNameError::past_end, "", 0},
      {"64-byte label", labels(1, 64) + std::string(1, '\0'), 0, DnsNameError::label_too_long, "", 0},
      {"extended label type", std::string("\x41\x00", 2), 0, DnsNameError::label_too_long, "", 0},
      {"256 bytes", labels(4, 63) + std::string(1, '\0'), 0, DnsNameError::name_too_long, "", 0},
      {"offset past the end", base, 40, DnsNameError::past_end, "", 0},
  };
  for (const Case& c : cases) {
    const dns::DnsNameRead read = dns::read_dns_name(c.message, c.offset);
    EXPECT_EQ(read.error, c.error) << c.what;
    // Also checked for refused names: the labels read before the error must not come out as a
    // name.
    EXPECT_EQ(dns::dns_name_text(read.wire), c.text) << c.what;
    if (c.error == DnsNameError::none) { EXPECT_EQ(read.next, c.next) << c.what; }
  }
  // Exactly 255 bytes is a name.
  const std::string longest = labels(3, 63) + std::string("\x3d", 1) + std::string(61, 'y') + std::string(1, '\0');
  // Three labels of 64 bytes with their length bytes, one of 62 and the zero byte: 192 + 62 + 1.
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_EQ(dns::read_dns_name(longest, 0).error, DnsNameError::none);
}

TEST(DnsName, JumpsAreCapped) {
  // 40 pointers, each to the one before it: all backwards. Reading from
  // pointer k follows k + 1 of them.
  std::string message = std::string("\x01" "a\x00", 3);
  for (int index = 0; index < 40; ++index) {
    // Pointer 0 aims at the name "a" at offset 0; pointer 1 aims at 3, pointer 2 at 5, and so on.
    const std::size_t target = index == 0 ? 0 : 3 + static_cast<std::size_t>(index - 1) * 2;
    // The two top bits mark a pointer, the other 14 bits hold the offset. The largest target here
    // is 79, so the high part adds nothing.
    message += static_cast<char>(0xC0 | (target >> 8));
    message += static_cast<char>(target & 0xFF);
  }
  const auto from_pointer = [](std::size_t k) { return 3 + k * 2; };
  struct Case {
    std::size_t jumps;
    DnsNameError error;
  };
  const Case cases[] = {
      {11, DnsNameError::none},
      {dns::dns_name_max_jumps, DnsNameError::none},
      {dns::dns_name_max_jumps + 1, DnsNameError::too_many_jumps},
      {40, DnsNameError::too_many_jumps},
  };
  // The table needs a cap below the 40 pointers in the message. With a cap of 40, the row for one
  // jump more would start behind the last pointer.
  ASSERT_EQ(dns::dns_name_max_jumps, 32u);
  for (const Case& c : cases) {
    // Pointer k costs k + 1 jumps, hence the minus one: 32 jumps start at pointer 31, offset 65.
    const dns::DnsNameRead read = dns::read_dns_name(message, from_pointer(c.jumps - 1));
    EXPECT_EQ(read.error, c.error) << c.jumps << " jumps";
    if (c.error == DnsNameError::none) { EXPECT_EQ(dns::dns_name_text(read.wire), "a.") << c.jumps << " jumps"; }
  }
}

TEST(DnsName, TextAndWireFormsCarryTheSameName) {
  struct Case {
    std::string text;
    std::string canonical;  // "" when the text is no name
  };
  // A backslash escapes either one character or three decimal digits, so a blank prints as \032
  // and "Lab 3D" becomes "Lab\0323D". Two digits or a value above 255 make the text invalid. "."
  // is the root name, while the empty text is no name.
  const Case cases[] = {
      {"printer.local.", "printer.local."},
      {"printer.local", "printer.local."},
      {"My\\.Printer._ipp._tcp.local.", "My\\.Printer._ipp._tcp.local."},
      {"back\\\\slash.local", "back\\\\slash.local."},
      {"Lab 3D._ipp._tcp.local.", "Lab\\0323D._ipp._tcp.local."},
      {"tab\\009.local.", "tab\\009.local."},
      {".", "."},
      {"", ""},
      {"a..local", ""},
      {"bad\\", ""},
      {"bad\\25", ""},
      {"bad\\256.local", ""},
      {std::string(64, 'x') + ".local", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> wire = dns::dns_name_wire(c.text);
    EXPECT_EQ(wire.has_value(), !c.canonical.empty()) << c.text;
    if (wire) { EXPECT_EQ(dns::dns_name_text(*wire), c.canonical) << c.text; }
  }
  EXPECT_EQ(dns::dns_name_text(std::string("\x03" "abc", 4)), "");  // not ended: no text
}

TEST(DnsName, ComparisonIgnoresAsciiCaseOnly) {
  const std::string lower = *dns::dns_name_wire("_ipp._tcp.local");
  EXPECT_TRUE(dns::dns_names_equal(lower, *dns::dns_name_wire("_IPP._TCP.Local.")));
  EXPECT_FALSE(dns::dns_names_equal(lower, *dns::dns_name_wire("_ipps._tcp.local")));
  // Bytes 195 and 227 differ by 32, just like an ASCII capital and its small letter, so folding
  // every byte that way would wrongly make these names equal.
  EXPECT_FALSE(dns::dns_names_equal(*dns::dns_name_wire("\\195.local"), *dns::dns_name_wire("\\227.local")));
  EXPECT_EQ(dns::dns_first_label(lower), "_ipp");
  // The parent is still a complete wire name, closing zero byte included, since otherwise its text
  // would be empty.
  EXPECT_EQ(dns::dns_name_text(std::string(dns::dns_parent_name(lower))), "_tcp.local.");
  std::string built;
  // An empty label would be the zero byte that ends a name. Both refusals must leave `built`
  // untouched, which the final text shows.
  EXPECT_FALSE(dns::append_dns_label(built, ""));
  EXPECT_FALSE(dns::append_dns_label(built, std::string(64, 'x')));
  // The dot is part of the label here, not a separator, so the text form has to escape it.
  EXPECT_TRUE(dns::append_dns_label(built, "Lab.3D"));
  EXPECT_EQ(dns::dns_name_text(built + std::string(1, '\0')), "Lab\\.3D.");
}

}  // namespace
