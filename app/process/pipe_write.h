#pragma once
// Writing to a child's input without trusting the child to read it: a child
// that stops reading must not hold the main thread once the pipe is full.
#include <chrono>
#include <string_view>

namespace app {

enum class PipeWrite {
  written,    // every byte went into the pipe
  failed,     // the write failed (EPIPE: the child closed its input or exited)
  timed_out,  // the pipe stayed full until the deadline; part may be written
};

// Writes all bytes to a non-blocking descriptor, waiting for room until the
// deadline (steady clock).
PipeWrite write_all_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace app
