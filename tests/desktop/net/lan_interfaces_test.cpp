/*
 * Checks the path from IPv4 text to the hosts a LAN scan may contact. Addresses and masks are
 * parsed into 32-bit numbers in host byte order, and small predicates judge them. The interface
 * filter then runs over a hand-built list in place of the machine's own, so results do not depend
 * on where the tests run. Last, a subnet is expanded into its peers and its broadcast address.
 */
#include "desktop/net/lan_interfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <deque>
#include <string>

#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_subnet.h"

using desktop::LanInterface;
using desktop::LocalSubnet;

namespace {

// Dereferences the result unchecked, so pass only literals that are valid addresses.
std::uint32_t ip(const char* text) { return *desktop::parse_ipv4(text); }

// A hand-built interface list in getifaddrs' shape: link entries, then addresses.
class InterfaceList {
 public:
  // Adds the entry that carries an interface's hardware type and state flags. Add it before the
  // addresses of the same interface to keep the order described above.
  void link(const char* name, unsigned short hardware_type, unsigned flags) {
    Entry& e = add(name, flags);
    e.link.sll_family = AF_PACKET;
    e.link.sll_hatype = hardware_type;
    e.node.ifa_addr = reinterpret_cast<sockaddr*>(&e.link);
  }
  void ipv4(const char* name, const char* address, const char* netmask) {
    // Address entries are marked up in every case, even for eth1, whose link is down. A test can
    // therefore only pass if the filter takes the state from the link entry.
    Entry& e = add(name, IFF_UP);
    e.address.sin_family = AF_INET;
    // Socket addresses hold network byte order, while ip() returns host order.
    e.address.sin_addr.s_addr = htonl(ip(address));
    e.netmask.sin_family = AF_INET;
    e.netmask.sin_addr.s_addr = htonl(ip(netmask));
    e.node.ifa_addr = reinterpret_cast<sockaddr*>(&e.address);
    e.node.ifa_netmask = reinterpret_cast<sockaddr*>(&e.netmask);
  }
  // Null for an empty list. The nodes belong to this object, so it must outlive every use of the
  // pointer.
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front().node; }

 private:
  // One node together with the storage its raw pointers refer to. All members start zeroed, so the
  // newest node has a null ifa_next and ends the list.
  struct Entry {
    ifaddrs node{};
    std::string name;
    sockaddr_ll link{};
    sockaddr_in address{};
    sockaddr_in netmask{};
  };
  Entry& add(const char* name, unsigned flags) {
    Entry& e = entries_.emplace_back();
    e.name = name;
    // Taken after the name is assigned, because the assignment may move the characters to another
    // buffer.
    e.node.ifa_name = e.name.data();
    e.node.ifa_flags = flags;
    // Hooks the new node behind the previous one; with two entries, entry 0 gets its next pointer
    // set to entry 1.
    if (entries_.size() > 1) entries_[entries_.size() - 2].node.ifa_next = &e.node;
    return e;
  }
  std::deque<Entry> entries_;  // stable addresses for the linked nodes
};

std::vector<std::string> described(const std::vector<LanInterface>& lans) {
  std::vector<std::string> out;
  for (const LanInterface& l : lans) out.push_back(l.name + " " + desktop::format_ipv4(l.address) + "/" +
                                                   std::to_string(*desktop::netmask_prefix(l.netmask)));
  return out;
}

}  // namespace

TEST(Ipv4Address, ParsesOnlyDottedQuads) {
  EXPECT_EQ(desktop::parse_ipv4("192.168.1.2"), 0xC0A80102u);
  // Zero is a valid result, so failure has to be an empty optional and cannot be signalled by 0.
  EXPECT_EQ(desktop::parse_ipv4("0.0.0.0"), 0u);
  for (const char* bad : {"", "192.168.1", "192.168.1.2.3", "192.168.1.256", "::1", " 10.0.0.1", "10.0.0.1 ",
                          "0x0A.0.0.1", "10.0.0.1/24", "255.255.255.2555"}) {
    EXPECT_FALSE(desktop::parse_ipv4(bad)) << bad;
  }
  // The length of 11 keeps the NUL and the two characters after it in the string.
  EXPECT_FALSE(desktop::parse_ipv4(std::string("10.0.0.1\0.5", 11))) << "text behind a NUL must not be ignored";
  EXPECT_EQ(desktop::format_ipv4(0xC0A801FFu), "192.168.1.255");
}

TEST(Ipv4Address, PrivateRangesAndMasks) {
  // Values near the edges of the private ranges, such as 172.16 and 172.31; link-local 169.254
  // counts as private too.
  for (const char* yes : {"10.0.0.1", "10.255.255.254", "172.16.0.1", "172.31.255.1", "192.168.0.1", "169.254.3.4"}) {
    EXPECT_TRUE(desktop::private_ipv4(ip(yes))) << yes;
  }
  // Mostly the nearest neighbours outside those ranges, plus loopback, a public address and the
  // shared range 100.64, none of which count.
  for (const char* no : {"9.255.255.255", "11.0.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1", "169.253.0.1",
                         "127.0.0.1", "8.8.8.8", "100.64.0.1"}) {
    EXPECT_FALSE(desktop::private_ipv4(ip(no))) << no;
  }
  EXPECT_EQ(desktop::netmask_prefix(0), 0);
  EXPECT_EQ(desktop::netmask_prefix(0xFFFFFF00u), 24);
  EXPECT_EQ(desktop::netmask_prefix(0xFFFFFFFFu), 32);
  // A mask must be ones followed by zeros; a gap or leading zeros gives no prefix at all.
  EXPECT_FALSE(desktop::netmask_prefix(0xFF00FF00u));
  EXPECT_FALSE(desktop::netmask_prefix(0x00FFFFFFu));
}

TEST(Ipv4Address, ValidHostExcludesSelfNetworkAndBroadcast) {
  const std::uint32_t a = ip("192.168.1.10");
  const std::uint32_t m = ip("255.255.255.0");
  EXPECT_TRUE(desktop::valid_host(ip("192.168.1.1"), a, m));
  EXPECT_TRUE(desktop::valid_host(ip("192.168.1.254"), a, m));
  EXPECT_FALSE(desktop::valid_host(a, a, m));
  EXPECT_FALSE(desktop::valid_host(ip("192.168.1.0"), a, m));
  EXPECT_FALSE(desktop::valid_host(ip("192.168.1.255"), a, m));
  EXPECT_FALSE(desktop::valid_host(ip("192.168.2.1"), a, m));
  // The same host was valid under the /24. With a mask of 0 every address would fall in one
  // subnet, so nothing is accepted.
  EXPECT_FALSE(desktop::valid_host(ip("192.168.1.1"), a, 0));
}

TEST(LanInterfaces, KeepsUpEthernetLinksWithPrivateSubnets) {
  InterfaceList list;
  list.link("lo", ARPHRD_LOOPBACK, IFF_UP | IFF_LOOPBACK);
  list.link("eth0", ARPHRD_ETHER, IFF_UP | IFF_BROADCAST);
  list.link("eth1", ARPHRD_ETHER, IFF_BROADCAST);  // down
  list.link("wg0", ARPHRD_NONE, IFF_UP | IFF_POINTOPOINT);
  // Has the Ethernet hardware type but is point-to-point, so the type alone does not decide.
  list.link("ppp0", ARPHRD_ETHER, IFF_UP | IFF_POINTOPOINT);
  list.link("wlan0", ARPHRD_ETHER, IFF_UP);
  list.ipv4("lo", "127.0.0.1", "255.0.0.0");
  list.ipv4("eth0", "192.168.1.10", "255.255.255.0");
  // The label is matched to its link eth0 and reported under that name, as the expected list
  // shows.
  list.ipv4("eth0:1", "10.9.0.1", "255.255.0.0");  // labelled address on the same link
  // Dropped while the other eth0 addresses stay: each address is judged separately, not the
  // interface as a whole.
  list.ipv4("eth0", "203.0.113.5", "255.255.255.0");  // public LAN
  list.ipv4("eth1", "192.168.2.10", "255.255.255.0");
  list.ipv4("wg0", "10.8.0.2", "255.255.255.0");
  list.ipv4("ppp0", "10.7.0.2", "255.255.255.0");
  // The subnet runs from .4 to .7; without network, broadcast and our own .5, only .6 remains.
  list.ipv4("wlan0", "172.20.0.5", "255.255.255.252");  // /30: one other host
  list.ipv4("wlan0", "172.20.1.5", "255.255.255.254");  // /31: none
  list.ipv4("wlan0", "172.20.2.5", "255.255.255.255");  // /32: none
  list.ipv4("wlan0", "10.1.0.1", "255.0.255.0");        // holes in the mask
  list.ipv4("wlan0", "10.2.0.1", "0.0.0.0");
  const std::vector<std::string> expected{"eth0 192.168.1.10/24", "eth0 10.9.0.1/16", "wlan0 172.20.0.5/30"};
  EXPECT_EQ(described(desktop::lan_interfaces_from(list.head())), expected);
}

TEST(LanInterfaces, PrivacyIsJudgedByTheFirstOtherHost) {
  // On 10.0.0.1/8 the first other host is 10.0.0.2; on 192.168.0.0/15 it is
  // 192.168.0.1 even though the subnet reaches into public space.
  InterfaceList list;
  list.link("eth0", ARPHRD_ETHER, IFF_UP);
  list.ipv4("eth0", "10.0.0.1", "255.0.0.0");
  list.ipv4("eth0", "192.168.0.9", "255.254.0.0");
  list.ipv4("eth0", "172.15.255.9", "255.255.254.0");  // 172.15.254.1: public
  const std::vector<std::string> expected{"eth0 10.0.0.1/8", "eth0 192.168.0.9/15"};
  EXPECT_EQ(described(desktop::lan_interfaces_from(list.head())), expected);
}

TEST(LocalSubnet, PeersCoverSmallSubnetsOnly) {
  const LocalSubnet slash24{ip("192.168.1.10"), ip("255.255.255.0")};
  const std::vector<std::string> peers = slash24.peers();
  // A /24 has 254 host addresses, and our own is left out.
  ASSERT_EQ(peers.size(), 253u);
  EXPECT_EQ(peers.front(), "192.168.1.1");
  EXPECT_EQ(peers[8], "192.168.1.9");
  // Index i holds .(i + 1) up to .9; then .10 is skipped as our own, so index 9 holds .11.
  EXPECT_EQ(peers[9], "192.168.1.11");
  EXPECT_EQ(peers.back(), "192.168.1.254");
  EXPECT_EQ(slash24.broadcast(), "192.168.1.255");

  // A /23 is already too large, and the result is then empty instead of a shortened list.
  EXPECT_TRUE((LocalSubnet{ip("192.168.0.10"), ip("255.255.254.0")}.peers().empty()));
  EXPECT_EQ((LocalSubnet{ip("10.0.0.1"), ip("255.255.255.252")}.peers()), std::vector<std::string>{"10.0.0.2"});
  EXPECT_TRUE((LocalSubnet{ip("10.0.0.1"), ip("255.255.255.254")}.peers().empty()));
  // The highest address there is, where counting one further would wrap to 0; the result must
  // still be empty.
  EXPECT_TRUE((LocalSubnet{ip("255.255.255.255"), ip("255.255.255.255")}.peers().empty()));
  EXPECT_TRUE((LocalSubnet{ip("203.0.113.5"), ip("255.255.255.0")}.peers().empty())) << "public hosts are never peers";
  EXPECT_EQ((LocalSubnet{ip("10.0.0.1"), 0}.broadcast()), "");
  // The size limit concerns peers alone; a /16 still has its broadcast address.
  EXPECT_EQ((LocalSubnet{ip("10.1.2.3"), ip("255.255.0.0")}.broadcast()), "10.1.255.255");
}
