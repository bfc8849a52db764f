/*
 * Checks when a located printer counts as the same as an endpoint with a protocol, and that moving
 * a located record carries its values over and leaves its texts empty.
 */
#include "desktop/discovery/discovery_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using desktop::DiscoveryResult;
using desktop::Located;
using tessaline::core::PrinterProtocol;

Located moonraker_at(const std::string& address, std::uint16_t port) {
  Located l;
  l.endpoint.address = address;
  l.endpoint.port = port;
  // Long enough to live on the heap, while "Klipper" fits inside the string object, so the move
  // test covers both ways a string can be moved.
  l.endpoint.model = "a model name longer than the inline buffer";
  l.identity.protocol = PrinterProtocol::moonraker;
  l.identity.model = "Klipper";
  l.identity.supported = true;
  return l;
}

TEST(DiscoveryRecords, SamePrinterMeansSameAddressPortAndProtocol) {
  const Located located = moonraker_at("192.168.1.20", 80);
  desktop::Endpoint e;
  e.address = "192.168.1.20";
  e.port = 80;
  // Changes one of protocol, port and address at a time, so each must be enough to break the
  // match.
  EXPECT_TRUE(desktop::same_printer(located, e, PrinterProtocol::moonraker));
  EXPECT_FALSE(desktop::same_printer(located, e, PrinterProtocol::octoprint));
  e.port = 7125;
  EXPECT_FALSE(desktop::same_printer(located, e, PrinterProtocol::moonraker));
  e.port = 80;
  e.address = "192.168.1.2";  // compared as text, not as a prefix
  EXPECT_FALSE(desktop::same_printer(located, e, PrinterProtocol::moonraker));
}

TEST(DiscoveryRecords, MovedLocatedKeepsNoTexts) {
  Located source = moonraker_at("192.168.1.20", 3030);
  source.credentials_hint = true;
  source.network_identity = "0123456789abcdef0123456789abcdef";

  // Copied before the move, while the source still has its texts to compare with.
  Located copy(source);
  EXPECT_EQ(copy.network_identity, source.network_identity);
  EXPECT_EQ(copy.endpoint.model, source.endpoint.model);

  DiscoveryResult result;
  EXPECT_FALSE(result.incomplete);
  result.located.push_back(std::move(source));
  const Located& kept = result.located.back();
  EXPECT_EQ(kept.endpoint.address, "192.168.1.20");
  EXPECT_EQ(kept.endpoint.port, 3030);
  EXPECT_EQ(kept.identity.model, "Klipper");
  EXPECT_TRUE(kept.identity.supported);
  EXPECT_TRUE(kept.credentials_hint);
  EXPECT_EQ(kept.network_identity, "0123456789abcdef0123456789abcdef");

  // Reads the source after the move on purpose. The standard leaves a moved-from string valid but
  // unspecified, so being empty is a promise of this type that the test pins down.
  EXPECT_TRUE(source.endpoint.address.empty());
  EXPECT_TRUE(source.endpoint.model.empty());
  EXPECT_TRUE(source.identity.model.empty());
  EXPECT_TRUE(source.network_identity.empty());

  source = moonraker_at("192.168.1.21", 80);  // usable again
  EXPECT_EQ(source.endpoint.address, "192.168.1.21");
}

}  // namespace
