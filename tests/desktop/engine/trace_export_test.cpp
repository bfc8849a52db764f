#include "desktop/engine/trace_export.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>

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

TEST(TraceExport, RecordLongerThanAPageIsWrittenAsOneLine) {
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  run_test::OnePrinterBackend backend;
  tessaline::platform::DiagnosticService service(backend, sink);
  const std::uint32_t session = service.start(DiagnosticRequest{});
  ASSERT_NE(session, 0u);
  std::uint64_t now = 1000;
  for (int i = 0; i < 20 && service.snapshot().trace_token == 0; ++i) service.tick(now += 50);
  const std::uint64_t token = service.snapshot().trace_token;
  ASSERT_NE(token, 0u);

  const std::string text(100000, 'x');
  const std::string payload = "{\"text\":\"" + text + "\"}";
  ASSERT_EQ(sink.emit(trace_test::event(token, 5, "{}", payload)),
            tessaline::core::TraceEmitResult::queued);

  run_test::Pipe out;
  ASSERT_TRUE(out.ok());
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
  sink.stop();
}

}  // namespace
