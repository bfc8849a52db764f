/*
 * Runs CommandReader on the read end of a real pipe and checks the commands and the end reason it
 * reports from its own thread. Collected gathers both callbacks under a mutex and lets the test
 * wait for the end, while Pipe owns the two descriptors. In each test the pipe and the collector
 * are declared before the reader, so the reader is destroyed first and neither its descriptor nor
 * its callback target goes away under it.
 */
#include "receiver/relay/command_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using receiver::CommandReader;
using receiver::InputEnd;

namespace {

// What the reader handed over, collected from its thread.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> commands;
  std::optional<InputEnd> end;

  // The returned callback holds a pointer to this object, so the object must stay in place and
  // outlive the reader.
  CommandReader::OnCommand on_command() {
    return [this](std::string command) {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(command));
    };
  }
  CommandReader::OnEnd on_end() {
    return [this](InputEnd why) {
      std::lock_guard<std::mutex> lock(mutex);
      end = why;
      changed.notify_all();
    };
  }
  bool wait_for_end() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers an end reported before the wait began, when the notification has
    // already passed. After ten seconds without an end the result is false, so a stuck reader
    // fails the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return end.has_value(); });
  }
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    // If the pipe cannot be made, both ends stay at -1, which the destructor skips and a test can
    // check for.
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Pipe() {
    close_write();
    if (read_end >= 0) close(read_end);
  }
  void write_all(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than offered, so the loop continues from what was taken.
      const ssize_t put = ::write(write_end, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(put, 0);
      done += static_cast<std::size_t>(put);
    }
  }
  void close_write() {
    if (write_end >= 0) close(write_end);
    // Resetting to -1 makes a second call harmless; the destructor calls this again after a test
    // has closed the end itself.
    write_end = -1;
  }
};

}  // namespace

TEST(CommandReader, ReadsUntilTheEndOrTheFirstRefusedLine) {
  const std::string start = R"({"type":"start"})";
  const std::string answer = R"({"type":"answer","n":null})";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> commands;
    InputEnd end;
  };
  // In the refused cases the lines before the bad one are still delivered and a valid answer after
  // it is not. The overlong line is 21 + 196607 + 2 = 196630 bytes, past the 196607 a command may
  // have.
  const Case cases[] = {
      {"empty input", "", {}, InputEnd::end_of_input},
      {"lines and a last line without line feed", start + "\r\n" + answer + "\n" + start, {start, answer, start},
       InputEnd::end_of_input},
      {"other type stops", start + "\n{\"type\":\"stop\"}\n" + answer + "\n", {start}, InputEnd::refused},
      {"empty line stops", start + "\n\n" + answer + "\n", {start}, InputEnd::refused},
      {"last line refused", start + "\n[1]", {start}, InputEnd::refused},
      {"too long a line stops",
       start + "\n{\"type\":\"start\",\"p\":\"" + std::string(196607, 'x') + "\"}\n" + answer + "\n", {start},
       InputEnd::refused},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    Collected collected;
    CommandReader reader(pipe.read_end, collected.on_command(), collected.on_end());
    ASSERT_TRUE(reader.running());
    // The reader must already be running here: the longest input exceeds the usual capacity of a
    // pipe, so the write blocks until the other side drains it.
    pipe.write_all(c.input);
    pipe.close_write();
    ASSERT_TRUE(collected.wait_for_end()) << c.name;
    EXPECT_EQ(*collected.end, c.end) << c.name;
    // The list is read without the lock, which relies on no command being handed over after the
    // end callback.
    EXPECT_EQ(collected.commands, c.commands) << c.name;
  }
}

TEST(CommandReader, StopsWhileTheParentIsSilent) {
  Pipe pipe;
  Collected collected;
  const auto started = std::chrono::steady_clock::now();
  {
    CommandReader reader(pipe.read_end, collected.on_command(), collected.on_end());
    // The write end stays open and the second line has no line feed, so neither end of input nor a
    // refusal can end the reading; that leaves the destructor.
    pipe.write_all("{\"type\":\"start\"}\n{\"type\":\"ans");
    // Leaving the scope stops and joins the reader, which sits in its wait.
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // No wait is needed, since the destructor has joined the thread and the end must have been
  // reported by then. Whether the first line was read before the stop depends on timing, hence the
  // upper bound on commands below.
  ASSERT_TRUE(collected.end.has_value());
  EXPECT_EQ(*collected.end, InputEnd::stopped);
  // The unfinished line is not a command.
  EXPECT_LE(collected.commands.size(), 1u);
}
