/*
 * Checks the function that puts one line on standard error: it adds a single newline, reports a
 * vanished reader through its return value and keeps lines from different threads apart. Two tests
 * point standard error at a pipe of their own and put the saved descriptor back before they judge
 * the result.
 */
#include "desktop/lines/stderr_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/stderr_capture.h"

TEST(StderrLines, AppendsOneNewline) {
  StderrCapture capture;
  ASSERT_TRUE(capture.ok());
  EXPECT_TRUE(desktop::write_stderr_line("PROGRESS {\"percent\":0}"));
  // An empty text is still a line, hence the two newlines in a row below.
  EXPECT_TRUE(desktop::write_stderr_line(""));
  EXPECT_EQ(capture.take(), "PROGRESS {\"percent\":0}\n\n");
}

TEST(StderrLines, ClosedReaderIsReportedNotFatal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  // By default SIGPIPE would end the test process at the write; ignored, the write fails and the
  // function can return false.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const bool written = desktop::write_stderr_line("GAP {\"reason\":\"x\",\"count\":1}");
  std::signal(SIGPIPE, previous);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_FALSE(written);
}

// Several threads print long lines into a pipe, as discovery tasks and the
// main thread do; the parent must read every line whole. Lines are longer
// than PIPE_BUF, where the kernel no longer keeps a single write together on
// its own.
TEST(StderrLines, LinesOfConcurrentThreadsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);

  std::string received;
  // Must drain the pipe while the writers run: they send several megabytes, far more than a pipe
  // holds, and would otherwise block for good.
  std::thread reader([&] {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });

  constexpr int threads = 4;
  constexpr int lines_per_thread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t] {
      const char fill = static_cast<char>('a' + t);
      for (int i = 0; i < lines_per_thread; ++i) {
        // Lengths jump between 100 and 20099: i = 0 gives 100, i = 3 gives 100 + 23757 % 20000 =
        // 3857.
        const std::size_t length = 100 + static_cast<std::size_t>((i * 7919) % 20000);
        std::string line = std::to_string(t) + ":" + std::to_string(length) + ":";
        line.append(length, fill);
        line += ":end";
        desktop::write_stderr_line(line);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  ::dup2(saved, STDERR_FILENO);  // closes the last write end; the reader sees EOF
  ::close(saved);
  // After this join no other thread touches received, so it can be read without a lock.
  reader.join();
  ::close(fds[0]);

  std::vector<int> per_thread(threads, 0);
  std::size_t start = 0;
  int lines = 0;
  while (start < received.size()) {
    const std::size_t nl = received.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << "unterminated tail";
    const std::string line = received.substr(start, nl - start);
    start = nl + 1;
    ++lines;
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = line.find(':', c1 + 1);
    ASSERT_NE(c2, std::string::npos) << "line " << lines;
    const int t = std::stoi(line.substr(0, c1));
    const std::size_t length = std::stoul(line.substr(c1 + 1, c2 - c1 - 1));
    ASSERT_TRUE(t >= 0 && t < threads);
    // Thread 1 with length 100 writes 1:100: then 100 times b then :end. The second colon is at 5,
    // so the size must be 5 + 1 + 100 + 4 = 110.
    ASSERT_EQ(line.size(), c2 + 1 + length + 4) << "line " << lines << " was cut or merged";
    ASSERT_EQ(line.find_first_not_of(static_cast<char>('a' + t), c2 + 1), c2 + 1 + length);
    ASSERT_EQ(line.substr(c2 + 1 + length), ":end");
    ++per_thread[t];
  }
  EXPECT_EQ(lines, threads * lines_per_thread);
  for (int t = 0; t < threads; ++t) EXPECT_EQ(per_thread[t], lines_per_thread);
}
