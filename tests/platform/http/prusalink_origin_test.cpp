#include "platform/http/prusalink_origin.h"

#include <gtest/gtest.h>

#include <string>

using tessaline::platform::prusalink_origin;

TEST(PrusaLinkOrigin, Table) {
  struct Case {
    std::string base;
    const char* origin;  // null: refused
  };
  const Case cases[] = {
      {"192.168.1.20", "http://192.168.1.20"},
      {"HTTP://192.168.1.20:80/", "http://192.168.1.20"},
      {"https://10.0.0.5:443", "https://10.0.0.5"},
      {"https://10.0.0.5:80", "https://10.0.0.5:80"},
      {"10.0.0.5:0080", "http://10.0.0.5"},
      {"10.0.0.5:08080", "http://10.0.0.5:8080"},
      {"172.31.255.255", "http://172.31.255.255"},
      {"169.254.3.4", "http://169.254.3.4"},
      {"172.15.0.1", nullptr},
      {"172.32.0.1", nullptr},
      {"8.8.8.8", nullptr},
      {"0.0.0.0", nullptr},
      {"255.255.255.255", nullptr},
      {"224.0.0.1", nullptr},
      {"127.0.0.1", nullptr},
      {"10.0.0", nullptr},
      {"10.0.0.1.2", nullptr},
      {"10.00.0.1", nullptr},
      {"010.0.0.1", nullptr},
      {"10.0.0.256", nullptr},
      {"167772161", nullptr},
      {"Printer.LOCAL", "http://printer.local"},
      {"https://A-b.c.local:8443", "https://a-b.c.local:8443"},
      {"mk4", "http://mk4"},
      {"printer.lan", nullptr},
      {"printer.local.", nullptr},
      {"0x0a000001", nullptr},
      {"0X0A000001", nullptr},
      {"0x", nullptr},
      {"0xprinter", "http://0xprinter"},
      {"-mk4", nullptr},
      {"mk4-", nullptr},
      {"a.-b.local", nullptr},
      {"a..local", nullptr},
      {".local", nullptr},
      {"mk_4", nullptr},
      {std::string(63, 'a'), "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string(64, 'a'), nullptr},
      {"10.0.0.5:", nullptr},
      {"10.0.0.5:65536", nullptr},
      {"10.0.0.5:0", nullptr},
      {"10.0.0.5:80:80", nullptr},
      {"10.0.0.5:+80", nullptr},
      {"http://", nullptr},
      {"https://", nullptr},
      {"http:///", nullptr},
      {"10.0.0.5//", nullptr},
      {"10.0.0.5/api", nullptr},
      {"user@10.0.0.5", nullptr},
      {"localhost", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto origin = prusalink_origin(c.base, false);
    if (c.origin == nullptr) {
      EXPECT_FALSE(origin) << c.base << " gave " << origin.value_or("");
    } else {
      EXPECT_EQ(origin.value_or("(refused)"), c.origin) << c.base;
    }
  }
}

TEST(PrusaLinkOrigin, LoopbackOnlyWhenAllowed) {
  EXPECT_EQ(prusalink_origin("localhost:8080", true).value_or(""), "http://localhost:8080");
  EXPECT_EQ(prusalink_origin("127.0.0.1", true).value_or(""), "http://127.0.0.1");
  EXPECT_FALSE(prusalink_origin("127.0.0.1", false));
  EXPECT_FALSE(prusalink_origin("localhost:8080", false));
  // The flag admits loopback only; a public address stays refused.
  EXPECT_FALSE(prusalink_origin("8.8.8.8", true));
}

TEST(PrusaLinkOrigin, LengthLimit) {
  // 128 bytes in all; with a trailing slash (otherwise fine) it is 129.
  const std::string base = "mk4." + std::string(56, 'a') + "." + std::string(61, 'b') + ".local";
  // 4 + 56 + 1 + 61 + 6 bytes, with each label within the 63 that the table allows.
  ASSERT_EQ(base.size(), 128u);
  EXPECT_TRUE(prusalink_origin(base, false));
  // The limit counts the text as given, before the trailing slash is dropped.
  EXPECT_FALSE(prusalink_origin(base + "/", false));
}
