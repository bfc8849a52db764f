#include "desktop/clock/engine_clock.h"

#include <chrono>

namespace {
// Guarded static initialisation: concurrent first readers agree on one origin.
std::chrono::steady_clock::time_point origin() {
  static const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  return started;
}

std::int64_t elapsed_ns() {
  const auto start = origin();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

namespace desktop {
std::uint64_t now_ms() { return static_cast<std::uint64_t>(elapsed_ns() / 1'000'000); }
}  // namespace desktop

std::int64_t esp_timer_get_time() { return elapsed_ns() / 1'000; }
