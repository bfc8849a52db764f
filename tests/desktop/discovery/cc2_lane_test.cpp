// The row a CC2 discovery reply gives; the lane's sockets are exercised in
// the printer lab (tests/lab/cc2_lab_test.cpp).
#include "desktop/discovery/cc2_lane.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/printer_protocol.h"
#include "support/loopback_datagrams.h"

namespace {

std::string reply(const std::string& lan, const std::string& token, const std::string& extra = "") {
  return R"({"id":0,"result":{"machine_model":"Centauri Carbon 2","brand_name":"","sn":"F01A2B3C4D",)"
         R"("lan_status":)" + lan + R"(,"token_status":)" + token +
         R"(,"software_version":{"ota_version":"01.03.02"})" + extra + "}}";
}

// The reply padded (inside a member) to exactly `size` bytes.
std::string padded(std::size_t size) {
  const std::string head = reply("1", "1", R"(,"pad":")");
  std::string text = head + std::string(size - head.size() - 3, 'x') + "\"}}";
  return text;
}

TEST(Cc2Lane, ReplyRows) {
  struct Case {
    const char* name;
    std::string datagram;
    bool row;
    const char* control_mode;
    bool hint;
  };
  const Case cases[] = {
      {"lan mode with an access code", reply("1", "1"), true, "lan", true},
      {"lan mode as booleans", reply("true", "true"), true, "lan", true},
      {"lan mode without an access code", reply("true", "false"), true, "lan", false},
      {"cloud mode", reply("0", "1"), true, "cloud", false},
      {"a lan status of 2", reply("2", "1"), false, "", false},
      {"no token status", R"({"id":0,"result":{"machine_model":"CC2","sn":"F01","lan_status":1}})", false, "", false},
      {"exactly 4096 bytes", padded(4096), true, "lan", true},
      {"4097 bytes", padded(4097), false, "", false},
      {"an SDCP reply", R"({"Id":"0123456789abcdef","Data":{"Name":"x"}})", false, "", false},
  };
  for (const Case& c : cases) {
    const std::optional<desktop::VendorPrinter> row = desktop::cc2_vendor_printer("10.1.2.3", c.datagram);
    ASSERT_EQ(row.has_value(), c.row) << c.name;
    if (!row) continue;
    EXPECT_EQ(row->endpoint.address, "10.1.2.3") << c.name;
    EXPECT_EQ(row->endpoint.port, 1883) << c.name;
    EXPECT_FALSE(row->endpoint.protocol.has_value()) << c.name;
    EXPECT_EQ(row->endpoint.model, "") << c.name;
    EXPECT_EQ(row->endpoint.firmware_version, "") << c.name;
    EXPECT_EQ(row->identity.protocol, tessaline::core::PrinterProtocol::elegoo_cc2) << c.name;
    EXPECT_EQ(row->identity.model, "Centauri Carbon 2") << c.name;
    EXPECT_EQ(row->identity.brand, "ELEGOO") << c.name;
    EXPECT_EQ(row->identity.serial, "F01A2B3C4D") << c.name;
    EXPECT_TRUE(row->identity.supported) << c.name;
    EXPECT_EQ(row->identity.control_mode, c.control_mode) << c.name;
    EXPECT_EQ(row->credentials_hint, c.hint) << c.name;
  }
}

// A host that keeps sending (here: a loopback socket, whose datagrams the
// lane drops) must not hold the lane: each wait reads one datagram, and the
// round's end is looked at again before the next.
TEST(Cc2Lane, EachWaitReadsOneDatagram) {
  const desktop::ScopedFd fd = test_support::loopback_socket_holding(reply("1", "1"), 8);
  ASSERT_TRUE(fd.valid());
  std::vector<desktop::VendorPrinter> found;
  desktop::take_cc2_reply(fd.get(), "", found);
  EXPECT_EQ(test_support::drain_datagrams(fd.get()), 7);
  EXPECT_TRUE(found.empty()) << "loopback is no local peer";
}

}  // namespace
