/*
 * Joins the line and its newline in one buffer before taking the lock, so other threads wait for
 * the write but not for the copying.
 */
#include "desktop/lines/stderr_lines.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "desktop/lines/fd_write.h"

namespace desktop {
namespace {

// Built on first use, which C++ makes safe across threads.
std::mutex& stderr_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool write_stderr_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');

  const std::lock_guard<std::mutex> lock(stderr_mutex());
  return write_all(STDERR_FILENO, bytes);
}

}  // namespace desktop
