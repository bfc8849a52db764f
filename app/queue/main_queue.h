#pragma once
// The app's main thread as the toolkit-free parts see it. Everything that
// must happen on the main thread (callbacks of child processes and cloud
// requests, delayed signals) is handed over through this; the window layer
// runs it on its event loop, tests run it by hand.
#include <chrono>
#include <functional>

namespace app {

class MainQueue {
 public:
  using Task = std::function<void()>;

  virtual ~MainQueue() = default;

  // Runs the task on the main thread soon, after every task handed to now()
  // before it. Safe to call from any thread.
  virtual void now(Task task) = 0;

  // Runs the task on the main thread once the delay has passed. Called on
  // the main thread only.
  virtual void after(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace app
