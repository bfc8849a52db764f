/*
 * Waits on the input descriptor and a stop pipe together on a thread of its own, so a stop request
 * can interrupt an idle wait. Bytes read pass through InputLines and accept_command to the command
 * callback. End of input, a refused line, a failure or a stop leaves the loop, and the end
 * callback runs last.
 */
#include "receiver/relay/command_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/text/secure_wipe.h"
#include "receiver/relay/command_line.h"
#include "receiver/relay/input_lines.h"

namespace receiver {

CommandReader::CommandReader(int fd, OnCommand on_command, OnEnd on_end)
    : on_command_(std::move(on_command)), on_end_(std::move(on_end)) {
  int ends[2];
  // On failure both ends stay -1 and no thread starts, so running() is false and the destructor
  // has nothing to join or close.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  stop_read_ = ends[0];
  stop_write_ = ends[1];
  try {
    thread_ = std::thread([this, fd] { run(fd); });
  } catch (const std::system_error&) {
    // No thread: running() tells the caller, who cannot read commands.
  }
}

CommandReader::~CommandReader() {
  if (thread_.joinable()) {
    const char stop = 1;
    // An interrupted write is retried, because without this byte the join could wait forever on a
    // poll that has no time-out.
    while (write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (stop_read_ >= 0) close(stop_read_);
  if (stop_write_ >= 0) close(stop_write_);
}

void CommandReader::run(int fd) {
  InputLines lines(max_command_bytes);
  const auto on_line = [this](std::string_view line) {
    if (!accept_command(line)) return false;
    // The view points into the read buffer or the splitter's pending bytes, which are reused or
    // wiped, so the command gets its own copy.
    on_command_(std::string(line));
    return true;
  };
  std::array<char, 65536> buffer{};
  InputEnd why = InputEnd::end_of_input;
  for (;;) {
    std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{stop_read_, POLLIN, 0}};
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      why = InputEnd::read_failed;
      break;
    }
    if (waits[1].revents != 0) {
      why = InputEnd::stopped;
      break;
    }
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      why = InputEnd::read_failed;
      break;
    }
    if (got == 0) {
      why = lines.finish(on_line) == InputLines::Fed::more ? InputEnd::end_of_input : InputEnd::refused;
      break;
    }
    if (lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), on_line) !=
        InputLines::Fed::more) {
      why = InputEnd::refused;
      break;
    }
  }
  tessaline::core::wipe_bytes(buffer.data(), buffer.size());
  on_end_(why);
}

}  // namespace receiver
