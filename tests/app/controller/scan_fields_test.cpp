/*
 * Checks which scan messages from the page are accepted, first by the address text alone and then
 * by the whole set of fields. The second test builds each message as JSON text and parses it, so
 * wrong types and missing fields reach the validator as they would from a page. An address refused
 * in the first test must also be refused as a target in the second, but an empty target is valid
 * there and means that none was given.
 */
#include "app/controller/scan_fields.h"

#include <gtest/gtest.h>

#include "app/controller/ipv4_address_string.h"

TEST(IPv4AddressString, CanonicalDottedDecimalOnly) {
  struct Case {
    const char* text;
    bool canonical;
  };
  const Case cases[] = {
      {"192.168.1.20", true}, {"0.0.0.0", true},        {"255.255.255.255", true}, {"10.0.0.1", true},
      {"192.168.01.20", false}, {"192.168.1", false},   {"192.168.1.256", false},  {"+1.2.3.4", false},
      {"1.2.3.4.", false},    {" 1.2.3.4", false},      {"1.2.3.4 ", false},       {"1.2.3.4.5", false},
      {"1..3.4", false},      {"00.1.2.3", false},      {"1.2.3.-4", false},       {"0x1.2.3.4", false},
      {"1.2.3.1000", false},  {"١.2.3.4", false},       {"", false},               {"...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::IPv4AddressString::isCanonical(c.text), c.canonical) << c.text;
}

TEST(ScanFields, TypesLimitsAndTarget) {
  // The arguments are pasted in as raw JSON, so a case can pass a number, a boolean or null where
  // text belongs; text has to go through quoted.
  const auto scan = [](const std::string& target, const std::string& media, const std::string& id,
                       const std::string& secret) {
    return app::parse_message(R"({"type":"scan","target":)" + target + R"(,"media":)" + media +
                              R"(,"formlabsId":)" + id + R"(,"formlabsSecret":)" + secret + "}");
  };
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  // Shows that the limit counts bytes: 171 characters of 3 bytes each make 513, one over the 512
  // allowed for the id.
  std::string three_byte_chars;
  for (int i = 0; i < 171; ++i) three_byte_chars += "\xe2\x82\xac";  // 513 bytes
  struct Case {
    const char* name;
    app::Message message;
    bool valid;
  };
  const Case cases[] = {
      {"all set", scan(quoted("192.168.1.20"), "true", quoted("id"), quoted("secret")), true},
      {"no target", scan(quoted(""), "false", quoted(""), quoted("")), true},
      {"id of 512", scan(quoted(""), "false", quoted(std::string(512, 'a')), quoted("")), true},
      {"id of 513", scan(quoted(""), "false", quoted(std::string(513, 'a')), quoted("")), false},
      {"id of 513 bytes in 171 characters", scan(quoted(""), "false", quoted(three_byte_chars), quoted("")), false},
      {"secret of 1024", scan(quoted(""), "false", quoted(""), quoted(std::string(1024, 's'))), true},
      {"secret of 1025", scan(quoted(""), "false", quoted(""), quoted(std::string(1025, 's'))), false},
      {"media as text", scan(quoted(""), quoted("true"), quoted(""), quoted("")), false},
      {"media as number", scan(quoted(""), "1", quoted(""), quoted("")), false},
      {"target as number", scan("3232235796", "false", quoted(""), quoted("")), false},
      {"target not canonical", scan(quoted("192.168.1.020"), "false", quoted(""), quoted("")), false},
      {"target a host name", scan(quoted("printer.local"), "false", quoted(""), quoted("")), false},
      {"id null", scan(quoted(""), "false", "null", quoted("")), false},
      {"media missing", app::parse_message(R"({"type":"scan","target":"","formlabsId":"","formlabsSecret":""})"),
       false},
      {"secret missing", app::parse_message(R"({"type":"scan","target":"","media":true,"formlabsId":""})"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::scan_fields_valid(c.message), c.valid) << c.name;
}
