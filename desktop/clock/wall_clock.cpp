/*
 * Reads the system clock and drops the fraction, so 1.9 s past the epoch gives 1.
 */
#include "desktop/clock/wall_clock.h"

#include <chrono>

namespace desktop {

std::uint64_t unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace desktop
