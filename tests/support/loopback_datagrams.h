#pragma once
// A UDP socket on the loopback address with datagrams already queued on it:
// how a lane's read behaves when a host keeps its socket full, without a
// packet leaving this machine.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>

#include "desktop/net/scoped_fd.h"

namespace test_support {

// A bound loopback socket holding `count` copies of `payload`, sent to itself;
// an invalid descriptor when the socket could not be made.
inline desktop::ScopedFd loopback_socket_holding(const std::string& payload, int count) {
  desktop::ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof self;
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    return desktop::ScopedFd();
  }
  for (int i = 0; i < count; ++i) {
    if (sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&self), sizeof self) !=
        static_cast<ssize_t>(payload.size())) {
      return desktop::ScopedFd();
    }
  }
  return fd;
}

// Reads and counts what is still queued on `fd`.
inline int drain_datagrams(int fd) {
  int left = 0;
  char byte = 0;
  while (recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) ++left;
  return left;
}

}  // namespace test_support
