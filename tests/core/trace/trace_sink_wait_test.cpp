// The sink's change count and the wait on it, on which the export thread
// sleeps between records.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"

namespace {

using tessaline::core::TraceEmitResult;
using tessaline::core::TraceSink;
using namespace std::chrono_literals;

constexpr std::uint64_t token = 7;

bool begin(TraceSink& sink, std::uint64_t session_token = token) {
  return sink.begin(session_token, "p1", "s1", "moonraker", false);
}

// Each case runs on a fresh sink whose session has already begun, so the action alone decides
// whether the count moves. Only inequality is checked: how far the count moves is left open.
TEST(TraceSinkWait, ChangesMoveWithWhatTheExportThreadMustSee) {
  struct Case {
    const char* what;
    std::function<void(TraceSink&)> action;
    bool moves;
  };
  const Case cases[] = {
      {"a session begins", [](TraceSink& s) { EXPECT_TRUE(begin(s, token + 1)); }, true},
      {"the session stops", [](TraceSink& s) { s.stop(); }, true},
      {"a record is queued",
       [](TraceSink& s) { EXPECT_EQ(s.emit(trace_test::event(token, 1)), TraceEmitResult::queued); },
       true},
      {"a rejected record",
       [](TraceSink& s) {
         EXPECT_EQ(s.emit(trace_test::event(token, 1, "not json")), TraceEmitResult::rejected);
       },
       false},
      {"an event of another connection",
       [](TraceSink& s) {
         EXPECT_EQ(s.emit(trace_test::event(token + 1, 1)), TraceEmitResult::rejected);
       },
       false},
      {"a read that hands out and acknowledges",
       [](TraceSink& s) {
         // The emit accounts for this row's true. The count is read again after it, and draining
         // the one record must leave that second reading as it was, or a reader would wake itself
         // by reading.
         ASSERT_EQ(s.emit(trace_test::event(token, 1)), TraceEmitResult::queued);
         const std::uint64_t before = s.changes();
         EXPECT_EQ(trace_test::drain(s, token).size(), 1u);
         EXPECT_EQ(s.changes(), before);
       },
       true},
      {"a secret remembered", [](TraceSink& s) { EXPECT_TRUE(s.remember_secret("k3y")); }, false},
  };
  for (const Case& c : cases) {
    TraceSink sink;
    ASSERT_TRUE(begin(sink));
    // Read after begin, which moves the count itself, as the first row shows; an earlier reading
    // would make every row look moved.
    const std::uint64_t before = sink.changes();
    c.action(sink);
    EXPECT_EQ(sink.changes() != before, c.moves) << c.what;
    sink.stop();
  }
}

TEST(TraceSinkWait, ReturnsAtOnceWhenTheCountMovedBeforeTheWait) {
  TraceSink sink;
  ASSERT_TRUE(begin(sink));
  // The count is read before the emit, so the change falls between reading and waiting. The wait
  // has to compare against this value, since the wake-up has already gone by.
  const std::uint64_t seen = sink.changes();
  ASSERT_EQ(sink.emit(trace_test::event(token, 1)), TraceEmitResult::queued);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(sink.wait_for_change(seen, std::stop_token{}, 10s));
  // Half the 10 s time-out, so a wait that slept to its end cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  sink.stop();
}

TEST(TraceSinkWait, ARecordFromAnotherThreadWakesTheWaiter) {
  TraceSink sink;
  ASSERT_TRUE(begin(sink));
  const std::uint64_t seen = sink.changes();
  // A deferred task would make wait_for report deferred instead of timeout, hence the forced
  // thread.
  std::future<bool> woken = std::async(std::launch::async, [&] {
    return sink.wait_for_change(seen, std::stop_token{}, 30s);
  });
  EXPECT_EQ(woken.wait_for(100ms), std::future_status::timeout) << "nothing to wake it yet";
  ASSERT_EQ(sink.emit(trace_test::event(token, 1)), TraceEmitResult::queued);
  ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(woken.get());
  sink.stop();
}

TEST(TraceSinkWait, AStopRequestOrTheTimeOutEndsTheWaitUnchanged) {
  TraceSink sink;
  ASSERT_TRUE(begin(sink));
  std::stop_source stop;
  std::future<bool> stopped = std::async(std::launch::async, [&, seen = sink.changes()] {
    return sink.wait_for_change(seen, stop.get_token(), 30s);
  });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());

  const auto started = std::chrono::steady_clock::now();
  // The count is current and a default stop_token can never be stopped, so only the 50 ms running
  // out ends this wait.
  EXPECT_FALSE(sink.wait_for_change(sink.changes(), std::stop_token{}, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  sink.stop();
}

}  // namespace
