#include "receiver/rtc/main_thread.h"

#include <glib.h>

namespace receiver {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> task) {
  // Idle sources of one priority run in the order they were added, so the
  // tasks keep the order they were handed over in.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

void run_pending_main_tasks() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace receiver
