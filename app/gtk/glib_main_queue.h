#pragma once
// The app's main queue on GLib's default main context: what the toolkit-free
// parts hand to the main thread runs between the window's own events.
#include <glib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "app/queue/main_queue.h"

namespace app {

class GlibMainQueue final : public MainQueue {
 public:
  GlibMainQueue() = default;
  // Drops every task that has not run yet. Call on the main thread once no
  // other thread can hand over a task any more.
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void now(Task task) override;
  void after(std::chrono::milliseconds delay, Task task) override;

 private:
  struct Timer;
  static gboolean run_ready(gpointer data);
  static gboolean run_timer(gpointer data);
  static void drop_timer(gpointer data);

  std::mutex mutex_;
  std::deque<Task> ready_;  // under mutex_
  guint wakeup_ = 0;        // under mutex_: the idle source that will run ready_, 0 when none
  std::map<guint, Timer*> timers_;  // main thread only
};

}  // namespace app
