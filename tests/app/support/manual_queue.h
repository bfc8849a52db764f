#pragma once
// The app's main queue run by the test's own thread: tasks handed over from
// reader and worker threads wait until the test runs them, delayed tasks
// fall due on the real steady clock (process stop timings are measured).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/queue/main_queue.h"

namespace app_test {

class ManualQueue : public app::MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void now(Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(task));
    wake_.notify_all();
  }

  void after(std::chrono::milliseconds delay, Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_.push_back({Clock::now() + delay, next_++, std::move(task)});
    wake_.notify_all();
  }

  // Runs every task that is due, handed-over tasks in order first; tasks
  // that a task hands over are run too. Returns how many ran.
  std::size_t run_due() {
    std::size_t ran = 0;
    while (Task task = take_due()) {
      task();
      ++ran;
    }
    return ran;
  }

  // Runs tasks as they fall due until done() holds or the limit has passed.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (true) {
      run_due();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(mutex_);
      Clock::time_point wake_at = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
      for (const Timed& timed : timed_) wake_at = std::min(wake_at, timed.due);
      wake_.wait_until(lock, wake_at, [this] { return !ready_.empty(); });
    }
  }

  // Runs whatever falls due during the whole period.
  void run_for(std::chrono::milliseconds period) {
    run_until([] { return false; }, period);
  }

  std::size_t delayed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_.size();
  }

 private:
  struct Timed {
    Clock::time_point due;
    unsigned long order;
    Task task;
  };

  Task take_due() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      return task;
    }
    auto first = timed_.end();
    const Clock::time_point now = Clock::now();
    for (auto it = timed_.begin(); it != timed_.end(); ++it) {
      if (it->due > now) continue;
      if (first == timed_.end() || it->due < first->due || (it->due == first->due && it->order < first->order)) {
        first = it;
      }
    }
    if (first == timed_.end()) return nullptr;
    Task task = std::move(first->task);
    timed_.erase(first);
    return task;
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  std::vector<Timed> timed_;
  unsigned long next_ = 0;
};

}  // namespace app_test
