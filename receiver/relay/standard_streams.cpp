/*
 * Moves the parent's two pipes to private descriptors, undoing a half-done move, and writes lines
 * in full despite short writes.
 */
#include "receiver/relay/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace receiver {

StandardStreams take_standard_streams() {
  // The 3 is the lowest number the copy may get, which keeps it clear of descriptors 0 to 2.
  const int input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  const int output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input >= 0 && output >= 0 && null_device >= 0) {
    if (dup2(null_device, 0) >= 0 && dup2(2, 1) >= 0) {
      close(null_device);
      return {input, output};
    }
    // The first dup2 may already have replaced descriptor 0, so both are restored before the
    // copies close.
    dup2(input, 0);
    dup2(output, 1);
  }
  if (input >= 0) close(input);
  if (output >= 0) close(output);
  if (null_device >= 0) close(null_device);
  return {};
}

bool write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t put = write(fd, line.data(), line.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        poll(&wait, 1, -1);
        continue;
      }
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace receiver
