/*
 * Pushes bytes into a descriptor by alternating write with poll, which sleeps when a write finds
 * no room, until all is written or the deadline passes.
 */
#include "app/process/pipe_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace app {

PipeWrite write_all_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return PipeWrite::failed;
    // Computed anew on each pass, so interrupted waits do not stretch the deadline. Rounding up
    // makes 0.4 ms left wait 1 ms instead of timing out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return PipeWrite::timed_out;
    pollfd room{fd, POLLOUT, 0};
    // A closed reader shows as POLLERR; the next write reports it as EPIPE.
    if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return PipeWrite::failed;
  }
  return PipeWrite::written;
}

}  // namespace app
