/*
 * Looks up keys in DNS-SD TXT records, which are runs of strings with a length byte in front of
 * each. The `txt` helper builds well-formed records, and the cut or empty ones are written by
 * hand.
 */
#include "platform/dns_sd/txt_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The length has to fit one byte, so a string may hold at most 255 bytes.
std::string txt(std::initializer_list<std::string> strings) {
  std::string out;
  for (const std::string& s : strings) out += static_cast<char>(s.size()) + s;
  return out;
}

TEST(TxtRecord, LookupFollowsDnsSdRules) {
  struct Case {
    const char* what;
    std::string record;
    const char* key;
    // No value stands both for an absent key and for a key without "=". A key with nothing behind
    // its "=" has the value "".
    std::optional<std::string> value;
  };
  // In the cut rows the length byte announces 9 bytes but only 3 follow, so "y" must not be found
  // while "x" before it still is.
  const Case cases[] = {
      {"plain", txt({"pdl=model/3mf", "rp=ipp/print3d"}), "rp", "ipp/print3d"},
      {"keys ignore case", txt({"Machine_Type=Snapmaker U1"}), "machine_type", "Snapmaker U1"},
      {"first occurrence wins", txt({"version=1", "VERSION=2"}), "version", "1"},
      {"key without = has no value", txt({"secure", "secure=yes"}), "secure", std::nullopt},
      {"empty value", txt({"note="}), "note", ""},
      {"value may hold =", txt({"a=b=c"}), "a", "b=c"},
      {"absent", txt({"pdl=x"}), "rp", std::nullopt},
      {"no key skipped", txt({"=orphan", "x=1"}), "x", "1"},
      {"empty string skipped", std::string(1, '\0') + txt({"x=1"}), "x", "1"},
      {"empty record", std::string(1, '\0'), "x", std::nullopt},
      {"no record", std::string(), "x", std::nullopt},
      {"cut string ends the record", txt({"x=1"}) + std::string("\x09y=2", 4), "x", "1"},
      {"nothing behind a cut string", txt({"x=1"}) + std::string("\x09y=2", 4), "y", std::nullopt},
      {"empty key asked", txt({"=v"}), "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> value = tessaline::platform::txt_value(c.record, c.key);
    // Has to stop the test on a mismatch, because the next line dereferences the expected value.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.what;
    if (value) { EXPECT_EQ(std::string(*value), *c.value) << c.what; }
  }
}

}  // namespace
