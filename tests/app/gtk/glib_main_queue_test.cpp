// The main queue on GLib's main context, run here by hand (no display is
// needed for it).
#include "app/gtk/glib_main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the default main context by hand until done() holds, or gives false once the limit has
// passed. Each iteration is non-blocking (FALSE), so the deadline is checked even when no source
// is ready, and the sleep keeps the wait from spinning. done() is tested before the clock, so a
// condition that already holds succeeds whatever the limit.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(GlibMainQueue, TasksFromAnyThreadRunOnTheMainThreadInTheirOrder) {
  app::GlibMainQueue queue;
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        queue.now([&, t, i] {
          if (std::this_thread::get_id() != main) ++off_main;
          seen[t].push_back(i);
        });
      }
    });
  }
  // The main thread iterates nothing until the producers have ended. Order is checked per
  // producer, since the four may interleave freely.
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(iterate_until([&] { return seen[0].size() + seen[1].size() + seen[2].size() + seen[3].size() == 2000; },
                            10s));
  EXPECT_EQ(off_main, 0);
  for (const std::vector<int>& one : seen) {
    for (int i = 0; i < 500; ++i) ASSERT_EQ(one[i], i);
  }
}

TEST(GlibMainQueue, DelayedTasksWaitTheirTime) {
  app::GlibMainQueue queue;
  const Clock::time_point start = Clock::now();
  std::vector<int> order;
  // Queued latest first, so the order 0, 1, 2 must come from the due times.
  queue.after(150ms, [&] { order.push_back(2); });
  queue.after(50ms, [&] { order.push_back(1); });
  queue.now([&] { order.push_back(0); });
  ASSERT_TRUE(iterate_until([&] { return order.size() == 3; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(GlibMainQueue, TasksNotRunWhenTheQueueGoesAreReleased) {
  auto held = std::make_shared<int>(7);
  bool ran = false;
  {
    app::GlibMainQueue queue;
    queue.now([held, &ran] { ran = true; });
    queue.after(10ms, [held, &ran] { ran = true; });
    // Held here and by the copy captured in each of the two waiting tasks.
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_EQ(held.use_count(), 1);
  // Past the 10 ms delay, so a timer that outlived the queue would be due and run below.
  std::this_thread::sleep_for(30ms);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}
