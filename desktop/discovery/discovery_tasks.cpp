#include "desktop/discovery/discovery_tasks.h"

#include <chrono>

#include "desktop/clock/engine_clock.h"

namespace desktop {

void TaskSignal::notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  changed_.notify_all();
}

std::uint64_t TaskSignal::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void TaskSignal::wait(std::uint64_t seen, std::uint64_t deadline_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  while (finished_ <= seen) {
    const std::uint64_t now = now_ms();
    if (now >= deadline_ms) return;
    // The wait runs on the steady clock that the engine clock reads too.
    changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms - now));
  }
}

}  // namespace desktop
