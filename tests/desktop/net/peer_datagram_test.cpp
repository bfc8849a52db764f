// What a discovery lane's read of one datagram does with what it cannot use,
// on a UDP socket bound to loopback: nothing leaves this machine. (Datagrams
// that count come from lab printers: see the lane tests in tests/lab.)
#include "desktop/net/peer_datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <string>

#include "desktop/net/scoped_fd.h"

namespace {

using desktop::DatagramRead;
using desktop::PeerDatagram;
using desktop::ScopedFd;

// A socket on 127.0.0.1 that sends to itself.
struct LoopbackSocket {
  ScopedFd fd{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  sockaddr_in self{};

  LoopbackSocket() {
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self), 0);
    EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &length), 0);
  }

  void send(const std::string& bytes) {
    EXPECT_EQ(sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&self), sizeof self),
              static_cast<ssize_t>(bytes.size()));
  }
};

TEST(PeerDatagram, NothingWaitingEndsTheReading) {
  LoopbackSocket udp;
  std::array<char, 9> buffer{};
  PeerDatagram datagram;
  EXPECT_EQ(desktop::read_peer_datagram(udp.fd.get(), buffer, "", datagram), DatagramRead::none);
}

TEST(PeerDatagram, WhatCannotCountIsDroppedOneDatagramAtATime) {
  LoopbackSocket udp;
  std::array<char, 9> buffer{};  // datagrams of 1 to 8 bytes
  udp.send("");
  udp.send("123456789");
  udp.send("12345678");  // fits, but this machine itself is no local peer
  PeerDatagram datagram;
  for (const char* what : {"empty", "one byte too long", "from no local peer"}) {
    EXPECT_EQ(desktop::read_peer_datagram(udp.fd.get(), buffer, "", datagram), DatagramRead::dropped) << what;
  }
  EXPECT_EQ(desktop::read_peer_datagram(udp.fd.get(), buffer, "", datagram), DatagramRead::none);
  EXPECT_TRUE(datagram.source.empty());
  EXPECT_TRUE(datagram.bytes.empty());
}

}  // namespace
