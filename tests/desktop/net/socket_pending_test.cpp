// Which errno values mean "wait and try again" rather than a failure.
#include "desktop/net/socket_pending.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "desktop/net/scoped_fd.h"

namespace {

// EAGAIN and EWOULDBLOCK are one number on Linux, but POSIX lets them differ, so both are listed.
TEST(SocketPending, OnlyCallsStillUnderWayOrThatWouldBlock) {
  struct Case {
    int error;
    bool pending;
  };
  const Case cases[] = {{EINPROGRESS, true}, {EAGAIN, true},      {EWOULDBLOCK, true},  {ECONNREFUSED, false},
                        {EINTR, false},      {ECONNRESET, false}, {ETIMEDOUT, false}, {0, false}};
  for (const Case& c : cases) {
    // socket_pending() takes no argument and reads errno, so errno is set directly before the
    // call.
    errno = c.error;
    EXPECT_EQ(desktop::socket_pending(), c.pending) << c.error;
  }
}

TEST(SocketPending, AnEmptyNonBlockingSocketWouldBlock) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  const desktop::ScopedFd a(fds[0]);
  const desktop::ScopedFd b(fds[1]);
  std::array<char, 8> buffer{};
  // With the peer still open and silent, recv fails instead of returning 0. No call may come
  // between it and the check, or errno could change.
  EXPECT_LT(recv(a.get(), buffer.data(), buffer.size(), 0), 0);
  EXPECT_TRUE(desktop::socket_pending());
}

}  // namespace
