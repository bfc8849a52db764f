/*
 * Starts TCP connects without blocking and waits on sockets with poll. The steps go in order:
 * begin_tcp_connect, wait_socket for POLLOUT unless it connected at once, then tcp_connect_error,
 * because writability alone does not tell success from failure.
 */
#include "desktop/net/tcp_connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/socket_pending.h"

namespace desktop {

TcpConnectStart begin_tcp_connect(std::uint32_t host, std::uint16_t port) {
  TcpConnectStart out;
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return out;
  if (!set_nonblocking(fd.get())) return out;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(host);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    out.connected = true;
  } else if (!socket_pending()) {
    return out;
  }
  // Only here does the socket leave the local owner; the earlier returns close it and hand back an
  // invalid one.
  out.socket = std::move(fd);
  return out;
}

bool wait_socket(int fd, short events, std::uint64_t deadline_ms) {
  for (;;) {
    const std::uint64_t now = now_ms();
    // Unsigned subtraction would wrap once the deadline has passed: at 5200 with a deadline of
    // 5000 this gives 0, a poll that returns at once.
    const std::uint64_t remaining = deadline_ms > now ? deadline_ms - now : 0;
    // poll takes an int, so longer waits are cut to its maximum and the loop goes round again.
    const int timeout = static_cast<int>(std::min<std::uint64_t>(remaining, std::numeric_limits<int>::max()));
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) {
      if (remaining == 0 || now_ms() >= deadline_ms) return false;
      continue;  // woke early by rounding; wait out the rest
    }
    // After a signal the remaining time is computed afresh, so interruptions do not extend the
    // deadline.
    if (errno != EINTR) return false;
  }
}

int tcp_connect_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

bool tcp_connect_succeeded(int fd) { return tcp_connect_error(fd) == 0; }

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace desktop
