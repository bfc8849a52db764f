#pragma once
// The tasks a discovery run starts (port probes, identity probes, vendor
// lanes), each on a thread of its own, and the one signal through which any
// of them wakes the driver when it finishes: the driver then sleeps until the
// earliest task is done instead of polling its futures on a fixed beat.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace desktop {

class TaskSignal {
 public:
  // One more task has finished; its result is already in its future.
  void notify();

  // How many tasks have finished so far.
  std::uint64_t finished() const;

  // Blocks until more than `seen` tasks have finished or the engine clock
  // reaches `deadline_ms`. Read `seen` before looking at the futures, so that
  // a task finishing in between ends the wait at once.
  void wait(std::uint64_t seen, std::uint64_t deadline_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t finished_ = 0;
};

// A task's result, and its thread, joined when the task is destroyed (as a
// std::async future would wait), so nothing outlives the run that started it.
template <typename T>
struct SignalledTask {
  std::future<T> result;
  std::jthread worker;  // declared last: joined before `result` goes
};

// Runs `work` on a thread of its own. Its result, or the exception it threw,
// is set before `signal` is notified; `signal` must outlive the task. A thread
// that cannot be started throws, as std::async would.
template <typename Work>
SignalledTask<std::invoke_result_t<Work&>> start_task(TaskSignal& signal, Work work) {
  using Result = std::invoke_result_t<Work&>;
  std::promise<Result> promise;
  SignalledTask<Result> task;
  task.result = promise.get_future();
  task.worker = std::jthread([&signal, promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      promise.set_value(work());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
    signal.notify();
  });
  return task;
}

// The future holds a result that can be taken without waiting.
template <typename T>
bool ready_now(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace desktop
