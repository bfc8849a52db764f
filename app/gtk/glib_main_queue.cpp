/*
 * Runs tasks on GLib's default main context. Tasks given to now() may come from any thread: they
 * gather in a deque under the mutex, and one source takes the whole deque and runs it in order.
 * Delayed tasks belong to the main thread; each is a heap Timer owned by its GLib source and
 * listed by source id, so that the destructor can remove those that have not fired.
 */
#include "app/gtk/glib_main_queue.h"

#include <utility>

namespace app {

struct GlibMainQueue::Timer {
  GlibMainQueue* queue;
  Task task;
  guint id = 0;
};

GlibMainQueue::~GlibMainQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wakeup_ != 0) g_source_remove(wakeup_);
    wakeup_ = 0;
    ready_.clear();
  }
  // Removing a timer's source frees it through drop_timer.
  const std::map<guint, Timer*> timers = std::move(timers_);
  for (const auto& [id, timer] : timers) g_source_remove(id);
}

void GlibMainQueue::now(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_.push_back(std::move(task));
  if (wakeup_ != 0) return;
  // One source runs everything handed over so far, in order; attaching
  // wakes the main context from any thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_ready, this, nullptr);
  wakeup_ = g_source_attach(source, nullptr);
  g_source_unref(source);
}

gboolean GlibMainQueue::run_ready(gpointer data) {
  auto* queue = static_cast<GlibMainQueue*>(data);
  // The batch is swapped out under the lock and run without it, so a task may itself call now().
  // With wakeup_ cleared in the same step, that call attaches a new source.
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(queue->mutex_);
    batch.swap(queue->ready_);
    queue->wakeup_ = 0;
  }
  for (Task& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GlibMainQueue::after(std::chrono::milliseconds delay, Task task) {
  auto* timer = new Timer{this, std::move(task)};
  // GLib's interval is unsigned, so a negative delay becomes 0 instead of a huge wait.
  const guint interval = delay.count() <= 0 ? 0u : static_cast<guint>(delay.count());
  timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run_timer, timer, drop_timer);
  timers_[timer->id] = timer;
}

gboolean GlibMainQueue::run_timer(gpointer data) {
  auto* timer = static_cast<Timer*>(data);
  // Unlisted before the task runs, because the source ends with this call and the destructor must
  // not remove an id that is gone.
  timer->queue->timers_.erase(timer->id);
  const Task task = std::move(timer->task);
  task();
  return G_SOURCE_REMOVE;
}

void GlibMainQueue::drop_timer(gpointer data) { delete static_cast<Timer*>(data); }

}  // namespace app
