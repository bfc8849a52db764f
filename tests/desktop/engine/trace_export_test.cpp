#include "desktop/engine/trace_export.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"
#include "support/one_printer_backend.h"
#include "support/run_test_support.h"

namespace {

using tessaline::platform::DiagnosticRequest;

// Reads from fd until a newline or until the time is up.
std::string read_line(int fd, std::chrono::milliseconds within) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + within;
  char chunk[8192];
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  return line;
}

// Voluntary context switches of the whole process so far: each one is a
// thread that blocked and was woken again.
long wake_ups() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// A session whose printer is connected, so that the service publishes a
// trace session the exporter reads from.
class TraceExportSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(out.ok());
    session = service.start(DiagnosticRequest{});
    ASSERT_NE(session, 0u);
    for (int i = 0; i < 20 && service.snapshot().trace_token == 0; ++i) service.tick(now += 50);
    token = service.snapshot().trace_token;
    ASSERT_NE(token, 0u);
    (void)trace_test::drain(sink, token);  // what the connection recorded so far
  }
  void TearDown() override { sink.stop(); }

  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  run_test::OnePrinterBackend backend;
  tessaline::platform::DiagnosticService service{backend, sink};
  run_test::Pipe out;
  std::uint32_t session = 0;
  std::uint64_t token = 0;
  std::uint64_t now = 1000;
};

TEST_F(TraceExportSession, RecordLongerThanAPageIsWrittenAsOneLine) {
  const std::string text(100000, 'x');
  const std::string payload = "{\"text\":\"" + text + "\"}";
  ASSERT_EQ(sink.emit(trace_test::event(token, 5, "{}", payload)),
            tessaline::core::TraceEmitResult::queued);

  std::string line;
  {
    desktop::TraceExport exporter(service, sink, session, out.writer());
    line = read_line(out.reader(), std::chrono::seconds(5));
    EXPECT_TRUE(exporter.alive());
  }
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, nothing after it";
  line.pop_back();
  EXPECT_GT(line.size(), desktop::TraceExport::page_bytes);
  EXPECT_NE(line.find(text), std::string::npos);
  EXPECT_EQ(line.front(), '{');
  EXPECT_EQ(line.back(), '}');
}

TEST_F(TraceExportSession, AnIdleExportSleepsUntilARecordArrives) {
  desktop::TraceExport exporter(service, sink, session, out.writer());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread has started
  const long before = wake_ups();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long idle = wake_ups() - before;
  // Polling every 5 ms would be a hundred; the thread sleeps through instead
  // (the allowance covers this thread's own sleep and stray wake-ups).
  EXPECT_LT(idle, 20) << "wake-ups in 500 ms with nothing to export";

  ASSERT_EQ(sink.emit(trace_test::event(token, 5, "{}", "{\"n\":1}")),
            tessaline::core::TraceEmitResult::queued);
  const std::string line = read_line(out.reader(), std::chrono::seconds(5));
  EXPECT_NE(line.find("\"n\":1"), std::string::npos) << line;
  EXPECT_TRUE(exporter.alive());
}

TEST_F(TraceExportSession, RecordsOfATraceSessionNotYetPublishedFollowItsPublication) {
  desktop::TraceExport exporter(service, sink, session, out.writer());
  // A new connection's trace session begins inside a tick; the service
  // publishes it only at the tick's end.
  const std::uint64_t next = token + 1;
  ASSERT_TRUE(sink.begin(next, "p1", "s2", "moonraker", false));
  ASSERT_EQ(sink.emit(trace_test::event(next, 5, "{}", "{\"n\":2}")),
            tessaline::core::TraceEmitResult::queued);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(out.read_available(), "") << "not published yet";

  service.tick(now += 50);
  ASSERT_EQ(service.snapshot().trace_token, next);
  // Nothing else is queued: the exporter must come back by itself, well
  // before its idle wait would end.
  const std::string line = read_line(out.reader(), std::chrono::milliseconds(500));
  EXPECT_NE(line.find("\"n\":2"), std::string::npos) << line;
}

TEST_F(TraceExportSession, StopEndsAnIdleExportAtOnce) {
  auto exporter = std::make_unique<desktop::TraceExport>(service, sink, session, out.writer());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto started = std::chrono::steady_clock::now();
  exporter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

}  // namespace
