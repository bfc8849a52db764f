// The Elegoo CC2 discovery lane against simulated printers on the lab LAN
// (lab/sims/cc2_printer.py): each printer answers the UDP request its own way.
//   p0  a CC2 in LAN mode with an access code (serial F01CC2LAB0001)
//   p1  a reply padded to exactly 4096 bytes        p2  a reply of 4097 bytes
//   p3  a reply from another port                   p4  has p5 answer for it
//   p5  a CC2 without an access code, answers p4's requests too
//   p6  the serial of p0 at another address         p7  a CC2 in cloud mode
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/cc2_lane.h"
#include "lab_environment.h"

namespace {

using desktop::VendorPrinter;

std::uint64_t lan_packets_received() {
  std::ifstream counter("/sys/class/net/" + lab::env("LAB_IFACE") + "/statistics/rx_packets");
  std::uint64_t packets = 0;
  counter >> packets;
  return packets;
}

std::string printer(int index) { return lab::env(("LAB_PRINTER_" + std::to_string(index)).c_str()); }

class Cc2LaneLab : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(printer(7).empty()) << "run inside the printer lab with 8 printers"; }
};

TEST_F(Cc2LaneLab, TargetThatAnswersIsOneRow) {
  const std::uint64_t started = desktop::now_ms();
  const std::vector<VendorPrinter> rows = desktop::discover_cc2(printer(0));
  const std::uint64_t took = desktop::now_ms() - started;
  ASSERT_EQ(rows.size(), 1u) << "both rounds answered, listed once";
  EXPECT_EQ(rows[0].endpoint.address, printer(0));
  EXPECT_EQ(rows[0].endpoint.port, 1883);
  EXPECT_EQ(rows[0].identity.serial, "F01CC2LAB0001");
  EXPECT_EQ(rows[0].identity.model, "Centauri Carbon 2");
  EXPECT_EQ(rows[0].identity.brand, "ELEGOO");
  EXPECT_EQ(rows[0].identity.control_mode, "lan");
  EXPECT_TRUE(rows[0].credentials_hint);
  EXPECT_GE(took, 2700u) << "two rounds of 1400 ms";
  EXPECT_LT(took, 3300u);
}

TEST_F(Cc2LaneLab, RepliesOfAnyOtherSizePortOrHostAreDropped) {
  EXPECT_EQ(desktop::discover_cc2(printer(1)).size(), 1u) << "exactly 4096 bytes";
  EXPECT_TRUE(desktop::discover_cc2(printer(2)).empty()) << "4097 bytes";
  EXPECT_TRUE(desktop::discover_cc2(printer(3)).empty()) << "another source port";
  const std::uint64_t received = lan_packets_received();
  EXPECT_TRUE(desktop::discover_cc2(printer(4)).empty()) << "another host answered for the target";
  EXPECT_GE(lan_packets_received() - received, 2u) << "the other host's replies did arrive";
}

TEST_F(Cc2LaneLab, TargetOffTheLanSendsNothing) {
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  EXPECT_TRUE(desktop::discover_cc2("8.8.8.8").empty());
  EXPECT_TRUE(desktop::discover_cc2(lab::env("LAB_SCANNER_ADDR")).empty());
  EXPECT_EQ(lab::lan_packets_sent(), sent);
}

TEST_F(Cc2LaneLab, WholeLanListsEveryPrinterOnceByAddressAndSerial) {
  const std::vector<VendorPrinter> rows = desktop::discover_cc2("");
  std::vector<std::string> seen;
  for (const VendorPrinter& row : rows) {
    seen.push_back(row.endpoint.address + " " + row.identity.serial + " " + row.identity.control_mode +
                   (row.credentials_hint ? " hint" : ""));
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = {
      printer(0) + " F01CC2LAB0001 lan hint", printer(1) + " F01PAD lan hint", printer(5) + " F01REL lan",
      printer(6) + " F01CC2LAB0001 lan hint", printer(7) + " F01CLD cloud",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace
