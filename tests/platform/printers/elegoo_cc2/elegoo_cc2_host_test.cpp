// Which typed texts may name a CC2 printer's MQTT endpoint.
#include "platform/printers/elegoo_cc2/elegoo_cc2_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ElegooCc2Host, LocalAddressesAndNamesOnly) {
  // host is the text expected back, with an accepted port cut off; nullopt means the text is
  // refused.
  struct Case {
    std::string text;
    bool allow_loopback;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"192.168.1.20:1883", false, "192.168.1.20"},
      {"192.168.1.20", false, "192.168.1.20"},
      {"10.0.0.5", false, "10.0.0.5"},
      {"172.31.255.1", false, "172.31.255.1"},
      {"169.254.3.4", false, "169.254.3.4"},
      {"printer", false, "printer"},
      {"cc2-1.local", false, "cc2-1.local"},
      {"cc2-1.local:1883", false, "cc2-1.local"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.0.0.1", false, std::nullopt},
      {"192.168.1.20:80", false, std::nullopt},
      {"192.168.1.20:1883:1883", false, std::nullopt},
      {"192.168.1.20:", false, std::nullopt},
      {":1883", false, std::nullopt},
      {"8.8.8.8", false, std::nullopt},
      {"172.32.0.1", false, std::nullopt},
      {"01.2.3.4", false, std::nullopt},
      {"192.168.1.256", false, std::nullopt},
      {"3232235796", false, std::nullopt},
      {"printer.lan", false, std::nullopt},
      {"-printer", false, std::nullopt},
      {"printer-", false, std::nullopt},
      {"localhost", false, std::nullopt},
      {"LocalHost", true, std::nullopt},
      {"0x7f000001", false, std::nullopt},
      {"0Xc0a80114", false, std::nullopt},
      {"user@printer", false, std::nullopt},
      {"printer/path", false, std::nullopt},
      {"printer?x", false, std::nullopt},
      {"printer#x", false, std::nullopt},
      {"[::1]", false, std::nullopt},
      {"a\\b", false, std::nullopt},
      {"two words", false, std::nullopt},
      {"printer\n", false, std::nullopt},
      {"prin_ter", false, std::nullopt},
      {"a..local", false, std::nullopt},
      {"", false, std::nullopt},
      {std::string(63, 'a'), false, std::string(63, 'a')},
      {std::string(64, 'a'), false, std::nullopt},
      {std::string(50, 'a') + "." + std::string(64, 'b') + ".local", false, std::nullopt},  // a label of 64
      {std::string(60, 'a') + "." + std::string(61, 'b') + ".local", false,
       std::string(60, 'a') + "." + std::string(61, 'b') + ".local"},  // 128 bytes
      {std::string(61, 'a') + "." + std::string(61, 'b') + ".local", false, std::nullopt},  // 129 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaline::platform::elegoo_cc2_host(c.text, c.allow_loopback), c.host) << c.text;
    // elegoo_cc2_endpoint_valid has no loopback switch, so it is held only to the rows that forbid
    // loopback, where it must agree with elegoo_cc2_host.
    if (!c.allow_loopback) {
      EXPECT_EQ(tessaline::platform::elegoo_cc2_endpoint_valid(c.text), c.host.has_value()) << c.text;
    }
  }
}

}  // namespace
