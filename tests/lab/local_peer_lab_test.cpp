// The LAN gate and the route questions against a real lab LAN: the scanner
// namespace has one LAN interface (eth0) and a default route via the gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/lan_interfaces.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/local_subnet.h"
#include "desktop/discovery/printer_port_reachable.h"
#include "desktop/net/route_lookup.h"
#include "lab_environment.h"

namespace {

std::uint32_t ip(const std::string& text) {
  const auto parsed = desktop::parse_ipv4(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(0);
}

}  // namespace

TEST(LocalPeerLab, AcceptsLanHostsAndRefusesEverythingElseWithoutSending) {
  const std::string printer = lab::env("LAB_PRINTER_0");
  const std::string routed = lab::env("LAB_ROUTED_ADDR");
  ASSERT_FALSE(printer.empty());
  ASSERT_FALSE(routed.empty()) << "run with --route-via-gateway";
  const std::uint64_t sent_before = lab::lan_packets_sent_when_quiet();

  EXPECT_TRUE(desktop::local_peer(printer));
  EXPECT_TRUE(desktop::local_peer(lab::env("LAB_GATEWAY"))) << "the router is a host on the LAN too";

  const std::vector<std::string> refused{
      lab::env("LAB_SCANNER_ADDR"),  // this machine
      lab::env("LAB_NETWORK"),
      lab::env("LAB_BROADCAST"),
      routed,                        // on the subnet, but routed through the gateway
      "172.16.40.9",                 // another private network, behind the gateway
      "127.0.0.1",
      "198.51.100.7",                // public
      "",
      "printer.local",
      printer + " ",
      std::string(printer).append(1, '\0').append("1"),
  };
  for (const std::string& address : refused) EXPECT_FALSE(desktop::local_peer(address)) << address;

  EXPECT_EQ(lab::lan_packets_sent(), sent_before) << "the gate must never send";
}

// Run with --public-lan-address: the scanner's link also carries
// 192.168.0.0/15, whose upper half is public. A public address there is
// on a LAN, routed directly and reached from a LAN address, so only its
// being public can keep it out; a private address on the same link passes.
TEST(PublicLanLab, RefusesPublicAddressesEvenOnTheDirectLan) {
  const std::string public_peer = lab::env("LAB_PUBLIC_PEER");
  const std::string private_peer = lab::env("LAB_PUBLIC_LAN_PRIVATE_PEER");
  ASSERT_FALSE(public_peer.empty()) << "run with --public-lan-address";
  ASSERT_FALSE(desktop::private_ipv4(ip(public_peer)));
  const std::uint64_t sent_before = lab::lan_packets_sent_when_quiet();

  // Everything but the address range lets the public peer through.
  const std::vector<desktop::LanInterface> lans = desktop::lan_interfaces();
  ASSERT_TRUE(std::any_of(lans.begin(), lans.end(), [&](const desktop::LanInterface& lan) {
    return desktop::format_ipv4(lan.address) == lab::env("LAB_PUBLIC_ADDR") &&
           desktop::valid_host(ip(public_peer), lan.address, lan.netmask);
  })) << "the wide subnet counts as a LAN";
  const auto route = desktop::route_to_host(ip(public_peer));
  ASSERT_TRUE(route);
  EXPECT_TRUE(route->reachable && route->direct && !route->local_address);

  EXPECT_TRUE(desktop::local_peer(private_peer)) << "the same link, a private address";
  EXPECT_TRUE(desktop::local_peer(lab::env("LAB_PRINTER_0"))) << "the lab LAN is still there";
  EXPECT_FALSE(desktop::local_peer(public_peer)) << "public, though on the directly connected LAN";
  EXPECT_FALSE(desktop::local_peer(lab::env("LAB_PUBLIC_ADDR"))) << "this machine";

  EXPECT_EQ(lab::lan_packets_sent(), sent_before) << "the gate must never send";
}

TEST(LocalPeerLab, RouteLookupTellsDirectGatewayAndLocal) {
  const auto printer = desktop::route_to_host(ip(lab::env("LAB_PRINTER_0")));
  ASSERT_TRUE(printer);
  EXPECT_TRUE(printer->reachable);
  EXPECT_TRUE(printer->direct);
  EXPECT_FALSE(printer->local_address);
  EXPECT_EQ(printer->interface_index, desktop::lan_interfaces().at(0).index);

  for (const std::string& far : {lab::env("LAB_ROUTED_ADDR"), std::string("198.51.100.7")}) {
    const auto route = desktop::route_to_host(ip(far));
    ASSERT_TRUE(route) << far;
    EXPECT_TRUE(route->reachable) << far;
    EXPECT_FALSE(route->direct) << far;
  }

  const auto self = desktop::route_to_host(ip(lab::env("LAB_SCANNER_ADDR")));
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->local_address);
  EXPECT_TRUE(self->reachable);
}

TEST(LocalPeerLab, PrinterLanIsTheOnlyLanInterface) {
  const std::vector<desktop::LanInterface> lans = desktop::lan_interfaces();
  ASSERT_EQ(lans.size(), 1u);
  EXPECT_EQ(lans[0].name, lab::env("LAB_IFACE"));
  EXPECT_EQ(desktop::primary_interface_name(), lab::env("LAB_IFACE"));

  const auto lan = desktop::default_printer_lan();
  ASSERT_TRUE(lan);
  EXPECT_EQ(desktop::format_ipv4(lan->address), lab::env("LAB_SCANNER_ADDR"));
  EXPECT_EQ(lan->broadcast(), lab::env("LAB_BROADCAST"));
  const std::vector<std::string> peers = lan->peers();
  EXPECT_EQ(peers.size(), 253u);
  EXPECT_NE(std::find(peers.begin(), peers.end(), lab::env("LAB_PRINTER_0")), peers.end());
}

TEST(LocalPeerLab, PortReachableOnlyForListeningLanPeers) {
  EXPECT_TRUE(desktop::printer_port_reachable(lab::printer(3030), 1000));
  EXPECT_FALSE(desktop::printer_port_reachable(lab::printer(3030), 0)) << "a LAN connect never completes at once";

  const std::uint64_t started = desktop::now_ms();
  EXPECT_FALSE(desktop::printer_port_reachable(lab::printer(3099), 1000)) << "nothing listens there";
  EXPECT_LT(desktop::now_ms() - started, 500u) << "a refused connect needs no time-out";

  desktop::Endpoint self;
  self.address = lab::env("LAB_SCANNER_ADDR");
  self.port = 3030;
  EXPECT_FALSE(desktop::printer_port_reachable(self, 1000));
}

// Run with a second LAN interface (lan1, 192.168.77.2/24) whose default route
// has a lower metric than eth0's: the primary LAN is picked by route, not by
// the order interfaces are listed in.
TEST(PrimaryLanLab, LowestMetricDefaultRouteWins) {
  const std::vector<desktop::LanInterface> lans = desktop::lan_interfaces();
  ASSERT_EQ(lans.size(), 2u);
  EXPECT_EQ(lans[0].name, lab::env("LAB_IFACE"));
  EXPECT_EQ(desktop::primary_interface_name(), "lan1");
  const auto lan = desktop::default_printer_lan();
  ASSERT_TRUE(lan);
  EXPECT_EQ(desktop::format_ipv4(lan->address), "192.168.77.2");
}

// Run with a tunnel (tun0) holding the lowest-metric default route: it is
// not a LAN interface, so the first LAN interface is used.
TEST(PrimaryLanLab, TunnelPrimaryFallsBackToFirstLan) {
  EXPECT_EQ(desktop::primary_interface_name(), "tun0");
  const auto lan = desktop::default_printer_lan();
  ASSERT_TRUE(lan);
  EXPECT_EQ(desktop::format_ipv4(lan->address), lab::env("LAB_SCANNER_ADDR"));
  EXPECT_TRUE(desktop::local_peer(lab::env("LAB_PRINTER_0"))) << "the LAN stays directly reachable";
}
