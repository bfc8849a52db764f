#pragma once
// Non-blocking TCP connects and socket waits bounded by engine-clock deadlines.
#include <cstdint>

#include "desktop/net/scoped_fd.h"

namespace desktop {

struct TcpConnectStart {
  ScopedFd socket;         // invalid when the connect could not begin
  bool connected = false;  // completed at once (no wait needed)
};

// Opens a non-blocking TCP socket and begins connecting to host:port (host in
// host byte order); the socket is invalid on any failure other than "in progress".
TcpConnectStart begin_tcp_connect(std::uint32_t host, std::uint16_t port);

// Waits until `fd` shows one of `events` (or an error or hang-up, which the
// caller's next call reports) or the deadline passes. A deadline already
// reached still gets one look without waiting. False on time-out or poll failure.
bool wait_socket(int fd, short events, std::uint64_t deadline_ms);

// After the socket became writable: the connect's error number, 0 when it
// succeeded (the errno of the look itself if even that fails).
int tcp_connect_error(int fd);
bool tcp_connect_succeeded(int fd);

// Puts `fd` into non-blocking mode; false if that fails.
bool set_nonblocking(int fd);

}  // namespace desktop
