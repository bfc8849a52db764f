// The scan loop in-process against printers on a real lab LAN: a printer that
// answers its protocol passes the local peer gate, is connected and observed;
// one whose session cannot start fails after its credential prompt.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/run_test_support.h"
#include "support/stderr_capture.h"
#include "desktop/engine/run_loop.h"
#include "lab_environment.h"

namespace {

// Reads the trace pipe while the scan runs, so a long observation never
// fills it; stop() returns everything read.
class TraceReader {
 public:
  explicit TraceReader(int fd)
      : thread_([this, fd] {
          char chunk[65536];
          while (!stopping_.load()) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 50) != 1) continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            text_.append(chunk, static_cast<std::size_t>(n));
          }
        }) {}
  ~TraceReader() { stop(); }
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  std::string stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::string text_;
  std::thread thread_;
};

TEST(RunLoopLab, AnsweredLanPrinterIsConnectedAndObserved) {
  const std::string printer = lab::env("LAB_PRINTER_0");
  ASSERT_FALSE(printer.empty());
  run_test::Pipe trace;
  run_test::Pipe input;
  ASSERT_TRUE(trace.ok() && input.ok());
  desktop::RunOptions options{
      run_test::finds({run_test::located(tessaline::core::PrinterProtocol::moonraker, 7125, "", printer)}),
      trace.writer(), input.reader()};

  TraceReader reader(trace.reader());
  StderrCapture capture;
  const int code = desktop::run({}, false, options);
  const std::string errors = capture.take();
  const std::string records = reader.stop();

  EXPECT_EQ(code, 0) << errors;
  const std::vector<std::string> lines = run_test::lines_of(errors);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Observing moonraker printer 1."), lines.end()) << errors;
  EXPECT_EQ(run_test::result_states(errors), std::vector<std::string>{"1:complete"});
  EXPECT_EQ(lines.back(), "Verified printers: 1. Observed printers: 1.");
  // The printer's own answers reached the trace, filed under the printer.
  EXPECT_NE(records.find(R"("printer_id":"p1")"), std::string::npos);
  EXPECT_NE(records.find(R"("direction":"receive")"), std::string::npos);
  EXPECT_EQ(records.find(printer), std::string::npos) << "the address appears only as an alias";
}

TEST(RunLoopLab, PrinterWhoseSessionCannotStartFailsAfterItsPrompt) {
  const std::string printer = lab::env("LAB_PRINTER_0");
  ASSERT_FALSE(printer.empty());
  run_test::Pipe trace;
  run_test::Pipe input;
  ASSERT_TRUE(trace.ok() && input.ok());
  ASSERT_TRUE(input.write("{\"printer_id\":1,\"mode\":\"bambu\",\"access_code\":\"ABCD1234\"}\n"));
  desktop::RunOptions options{
      run_test::finds({run_test::located(tessaline::core::PrinterProtocol::bambu_lan, 8883, "X1C",
                                         printer)}),
      trace.writer(), input.reader()};

  StderrCapture capture;
  const int code = desktop::run({}, true, options);
  const std::string errors = capture.take();
  // No session of this family answers here, so the printer is not observed.
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run_test::keyword_lines(errors, "AUTH"),
            std::vector<std::string>{"AUTH {\"printer_id\":1,\"protocol\":\"bambu\",\"endpoint\":\"" +
                                     printer + ":8883\"}"});
  EXPECT_EQ(run_test::result_states(errors), std::vector<std::string>{"1:failed"});
  EXPECT_EQ(run_test::lines_of(errors).back(), "Verified printers: 1. Observed printers: 0.");
  EXPECT_EQ(errors.find("ABCD1234"), std::string::npos);
  EXPECT_EQ(trace.read_available().find("ABCD1234"), std::string::npos);
}

}  // namespace
