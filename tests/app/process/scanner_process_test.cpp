// ScannerProcess against the scripted stand-in of the scan process: framing,
// start, writing and stopping, with real pipes, signals and timings.
#include "app/process/scanner_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process/message_channel.h"
#include "app/support/manual_queue.h"
#include "app/support/standin.h"

using app::Message;
using app::ScannerProcess;
using app::SendResult;
using app::StartResult;
using app_test::ManualQueue;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One child and what reached the main thread from it.
struct ChildRun {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ScannerProcess> process;
  std::vector<std::string> messages;
  int finished = 0;
  Clock::time_point finished_at;

  StartResult start(const std::filesystem::path& executable = app_test::standin_path(),
                    std::vector<std::string> arguments = {}, ScannerProcess::RoomCheck has_room = nullptr) {
    process = ScannerProcess::create(queue, executable, std::move(arguments));
    return process->start([this](const Message& message) { messages.push_back(message.compact()); },
                          [this] {
                            ++finished;
                            finished_at = Clock::now();
                          },
                          std::move(has_room));
  }
  bool wait_messages(std::size_t count, std::chrono::milliseconds limit = 10s) {
    return queue->run_until([&] { return messages.size() >= count; }, limit);
  }
  bool wait_finished(std::chrono::milliseconds limit = 10s) {
    return queue->run_until([&] { return finished > 0; }, limit);
  }
  bool killed() const {
    const std::optional<int> status = process->wait_status();
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
  }
  bool exited_cleanly() const {
    const std::optional<int> status = process->wait_status();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  ~ChildRun() {
    if (process && process->running()) {
      process->stop(true);
      wait_finished();
    }
  }
};

std::string progress(int n) { return R"({"type":"progress","n":)" + std::to_string(n) + "}"; }

double seconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

TEST(ScannerProcessFraming, EachLineOneMessageAndABadLineKillsTheChild) {
  struct Case {
    const char* mode;
    std::vector<std::string> delivered;
    bool killed;
  };
  const Case cases[] = {
      {"two-in-one-write", {progress(1), progress(2)}, false},
      {"split", {progress(1)}, false},
      {"crlf", {progress(1)}, false},
      {"no-final-newline", {progress(1)}, false},  // the unterminated last line is dropped
      {"empty-line", {progress(1)}, true},
      {"blank-line", {progress(1)}, true},
      {"array", {progress(1)}, true},
      {"true", {progress(1)}, true},
      {"broken", {progress(1)}, true},
      {"bad-utf8", {progress(1)}, true},
      {"duplicate-key", {progress(1)}, true},
      {"tail-8388609", {progress(1)}, true},
  };
  for (const Case& c : cases) {
    app_test::use_standin(c.mode);
    ChildRun run;
    ASSERT_EQ(run.start(), StartResult::started) << c.mode;
    ASSERT_TRUE(run.wait_finished()) << c.mode;
    EXPECT_EQ(run.messages, c.delivered) << c.mode;
    EXPECT_EQ(run.finished, 1) << c.mode;
    EXPECT_EQ(run.killed(), c.killed) << c.mode;
    EXPECT_EQ(run.exited_cleanly(), !c.killed) << c.mode;
    EXPECT_FALSE(run.process->running()) << c.mode;
  }
}

TEST(ScannerProcessFraming, BadLineHasTheChildKilledOnTheMainThreadOnly) {
  // The reader never signals the child itself: the main thread may be
  // writing a page message or a credential to the child's input, which the
  // stop closes. Until the main queue runs, the child lives on.
  app_test::TempDir dir;
  const std::filesystem::path note = dir.path() / "note";
  app_test::use_standin("bad-line-watch");
  app_test::use_note(note);
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  const auto child_exited = [&run] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(run.process->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  };
  // The main queue is not run: the reader meets the bad line, then closes
  // the child's output, which the child sees.
  const Clock::time_point deadline = Clock::now() + 10s;
  while (!app_test::noted_at(note, "output-closed") && !child_exited() && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(app_test::noted_at(note, "output-closed")) << "the child was killed before the main thread ran";
  std::this_thread::sleep_for(100ms);  // a main thread busy for a moment
  EXPECT_FALSE(child_exited());
  EXPECT_EQ(run.process->signals_sent(), 0u);
  EXPECT_TRUE(run.messages.empty());

  ASSERT_TRUE(run.wait_finished());
  EXPECT_EQ(run.messages, std::vector<std::string>{progress(1)});
  EXPECT_TRUE(run.killed());
  EXPECT_EQ(run.process->signals_sent(), 1u);
}

TEST(ScannerProcessFraming, LineOfTheLimitIsReadAndOneByteMoreKills) {
  app_test::use_standin("line-8388608");
  ChildRun exact;
  ASSERT_EQ(exact.start(), StartResult::started);
  ASSERT_TRUE(exact.wait_finished(30s));
  ASSERT_EQ(exact.messages.size(), 2u);
  EXPECT_EQ(exact.messages[0].size(), 8388608u);  // compact printing gives back the same line
  EXPECT_EQ(exact.messages[1], progress(2));
  EXPECT_TRUE(exact.exited_cleanly());

  app_test::use_standin("line-8388609");
  ChildRun over;
  ASSERT_EQ(over.start(), StartResult::started);
  ASSERT_TRUE(over.wait_finished(30s));
  EXPECT_TRUE(over.messages.empty());
  EXPECT_TRUE(over.killed());
}

TEST(ScannerProcessStart, ExecutablesFolderNullStderrAndOnlyTheStandardDescriptors) {
  app_test::use_standin("report");
  ChildRun run;
  ASSERT_EQ(run.start(app_test::standin_path(), {"--lab", "two words"}), StartResult::started);
  ASSERT_TRUE(run.wait_finished());
  ASSERT_EQ(run.messages.size(), 1u);
  const Message begin = app::parse_message(run.messages[0]);
  EXPECT_EQ(std::filesystem::path(begin.text("cwd")), std::filesystem::canonical(app_test::support_dir()));
  EXPECT_STREQ(begin.text("stderr"), "/dev/null");
  // 0, 1 and 2, and the folder listing itself: no other descriptor of the
  // app (or one it inherited) reaches the child.
  char* fds = cJSON_PrintUnformatted(begin.member("fds"));
  EXPECT_STREQ(fds, "[0,1,2,3]");
  cJSON_free(fds);
  char* args = cJSON_PrintUnformatted(begin.member("args"));
  EXPECT_STREQ(args, R"(["--lab","two words"])");
  cJSON_free(args);
}

TEST(ScannerProcessStart, ChildGetsSigpipeBackAndNoBlockedSignal) {
  app_test::use_standin("report");  // ignores SIGPIPE in this process, as the app does
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  ASSERT_EQ(current.sa_handler, SIG_IGN);
  // A blocked signal in the spawning thread must not reach the child either.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &block, &before);

  ChildRun run;
  const StartResult started = run.start(app_test::support_dir() / "sigpipe_probe.sh");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_EQ(started, StartResult::started);
  ASSERT_TRUE(run.wait_finished());
  ASSERT_EQ(run.messages.size(), 1u);
  const Message begin = app::parse_message(run.messages[0]);
  const unsigned long long ignored = std::stoull(begin.text("ignored"), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << begin.text("ignored");
  EXPECT_EQ(std::stoull(begin.text("blocked"), nullptr, 16), 0u);
}

TEST(ScannerProcessStart, LaunchFailureCallsNoCallbackAndAProcessStartsOnce) {
  ChildRun missing;
  EXPECT_EQ(missing.start("/nonexistent/qv-scanner-host"), StartResult::launch_failed);
  EXPECT_EQ(missing.process->launch_error(), ENOENT);
  EXPECT_FALSE(missing.process->running());
  EXPECT_EQ(missing.process->send(Message::of_type("scan")), SendResult::not_running);
  missing.process->stop(false);
  missing.queue->run_for(300ms);
  EXPECT_EQ(missing.finished, 0);
  EXPECT_EQ(missing.process->signals_sent(), 0u);

  app_test::use_standin("exit-silently");
  ChildRun twice;
  ASSERT_EQ(twice.start(), StartResult::started);
  EXPECT_EQ(twice.process->start(nullptr, nullptr), StartResult::already_started);
  ASSERT_TRUE(twice.wait_finished());
  EXPECT_EQ(twice.finished, 1);
}

TEST(ScannerProcessSend, CompactLinesInOrderAndNothingOnceStopped) {
  app_test::TempDir dir;
  const std::filesystem::path log = dir.path() / "input.log";
  app_test::use_standin("exit-on-eof", "available", log.string());
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  ASSERT_TRUE(run.wait_messages(1));

  const Message first = app::parse_message(R"({"type": "ack", "id": 7, "nested": {"list": [true, null, "\u00e9"]}})");
  const Message second = app::parse_message(R"({"type":"credential","secret":"line\nbreak"})");
  EXPECT_EQ(run.process->send(first), SendResult::sent);
  EXPECT_EQ(run.process->send(second), SendResult::sent);
  run.process->stop(false);
  EXPECT_TRUE(run.process->running());  // still running, but its input is closed
  EXPECT_EQ(run.process->send(first), SendResult::not_running);
  ASSERT_TRUE(run.wait_finished());
  EXPECT_EQ(app_test::read_file(log),
            "{\"type\":\"ack\",\"id\":7,\"nested\":{\"list\":[true,null,\"\xc3\xa9\"]}}\n"
            "{\"type\":\"credential\",\"secret\":\"line\\nbreak\"}\n");
}

TEST(ScannerProcessSend, ChildThatExitedFailsTheWriteWithoutEndingTheApp) {
  app_test::use_standin("exit-silently");
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  // Its exit is not handled yet (the queue has not run): still "running".
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.process->pid()), &info, WEXITED | WNOWAIT), 0);
  ASSERT_TRUE(run.process->running());
  EXPECT_EQ(run.process->send(Message::of_type("ack")), SendResult::write_failed);
  ASSERT_TRUE(run.wait_finished());
}

TEST(ScannerProcessSend, ChildThatStopsReadingCannotHoldTheMainThread) {
  app_test::use_standin("stop-reading");
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  ASSERT_TRUE(run.wait_messages(1));
  // Far more than a pipe holds: the write can never finish.
  Message large = Message::of_type("credential");
  large.with_text("secret", std::string(1 << 20, 's'));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(run.process->send(large), SendResult::timed_out);
  const double waited = seconds_since(start, Clock::now());
  EXPECT_GE(waited, 2.9);
  EXPECT_LT(waited, 4.0);
  std::printf("send to a child that stopped reading gave up after %.2f s\n", waited);
}

TEST(ScannerProcessStop, TimingsAndSignalsForEachKindOfChild) {
  struct Case {
    const char* mode;
    bool immediately;
    unsigned signals;
    int exit_signal;  // 0: exited by itself
    double earliest;
    double latest;
  };
  const Case cases[] = {
      // The latest times leave a busy machine room to run the test's thread
      // late, and still tell a signal at 1 s, 2 s or 3 s apart.
      {"exit-on-eof", false, 0, 0, 0.0, 0.9},   // exits on end of input, before any signal
      {"term-only", false, 1, SIGTERM, 0.95, 1.9},
      {"ignore-term", false, 2, SIGKILL, 1.95, 2.9},
      {"ignore-term", true, 1, SIGKILL, 0.0, 0.5},
  };
  for (const Case& c : cases) {
    app_test::use_standin(c.mode);
    ChildRun run;
    ASSERT_EQ(run.start(), StartResult::started) << c.mode;
    ASSERT_TRUE(run.wait_messages(1)) << c.mode;
    const Clock::time_point stopped = Clock::now();
    run.process->stop(c.immediately);
    ASSERT_TRUE(run.wait_finished()) << c.mode;
    const double took = seconds_since(stopped, run.finished_at);
    EXPECT_GE(took, c.earliest) << c.mode;
    EXPECT_LE(took, c.latest) << c.mode;
    std::printf("%s stop of %s: finished %.3f s after stop\n", c.immediately ? "immediate" : "graceful", c.mode,
                took);
    // The delayed signals have all fallen due by now; none reached an exited child.
    run.queue->run_for(2500ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped));
    EXPECT_EQ(run.process->signals_sent(), c.signals) << c.mode;
    const int status = *run.process->wait_status();
    if (c.exit_signal == 0) {
      EXPECT_TRUE(WIFEXITED(status)) << c.mode;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.exit_signal) << c.mode;
    }
  }
}

TEST(ScannerProcessStop, NoSignalOnceTheExitWasHandled) {
  app_test::use_standin("exit-silently");
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  ASSERT_TRUE(run.wait_finished());
  run.process->stop(true);
  run.process->stop(false);
  run.queue->run_for(2300ms);
  EXPECT_EQ(run.process->signals_sent(), 0u);
}

TEST(ScannerProcessStop, GroupLeaderIsStoppedTogetherWithItsChildren) {
  app_test::use_standin("group-leader");
  ChildRun run;
  ASSERT_EQ(run.start(), StartResult::started);
  ASSERT_TRUE(run.wait_messages(1));
  const Message begin = app::parse_message(run.messages[0]);
  const pid_t grandchild = static_cast<pid_t>(cJSON_GetNumberValue(begin.member("grandchild")));
  ASSERT_GT(grandchild, 0);
  ASSERT_EQ(getpgid(grandchild), run.process->pid());

  run.process->stop(true);
  ASSERT_TRUE(run.wait_finished());
  EXPECT_TRUE(run.killed());
  // The grandchild was killed with the group (it may linger as a zombie of
  // whoever adopted it, but it no longer runs).
  const auto gone = [grandchild] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  const Clock::time_point deadline = Clock::now() + 3s;
  while (!gone() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone());
}

TEST(ScannerProcessBound, ChildThatOutrunsItsOwnerIsHeldBackAndLosesNoLine) {
  app_test::TempDir dir;
  const std::filesystem::path count = dir.path() / "count";
  constexpr long lines = 30000;
  app_test::use_flood(0, lines, count);
  ChildRun run;
  bool room = false;
  ASSERT_EQ(run.start(app_test::standin_path(), {}, [&room] { return room; }), StartResult::started);
  ASSERT_EQ(run.process->send(Message::of_type("scan")), SendResult::sent);

  // The owner has no room: the channel fills, then the reader and the child wait.
  constexpr std::size_t channel = app::MessageChannel::default_max_messages;
  ASSERT_TRUE(run.queue->run_until([&] { return run.process->messages_waiting() >= channel; }, 10s));
  run.queue->run_for(300ms);
  const long held_at = app_test::flood_count(count);
  run.queue->run_for(300ms);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(run.process->messages_waiting(), channel);
  EXPECT_EQ(app_test::flood_count(count), held_at);  // blocked in its write
  EXPECT_LE(held_at, static_cast<long>(channel) + app_test::flood_slack);
  EXPECT_EQ(run.finished, 0);
  std::printf("a held child wrote %ld lines, %zu wait in the channel\n", held_at, run.process->messages_waiting());

  // Room again: every line arrives, in order, and only then the exit.
  room = true;
  run.process->resume_delivery();
  ASSERT_TRUE(run.wait_finished(60s));
  ASSERT_EQ(run.messages.size(), static_cast<std::size_t>(lines) + 2);
  EXPECT_EQ(run.messages.front(), R"({"type":"begin","flood":true})");
  EXPECT_TRUE(app_test::flood_in_order(run.messages, 1, lines));
  EXPECT_EQ(run.messages.back(), R"({"type":"end","outcome":"done","lines":30000})");
  EXPECT_TRUE(run.exited_cleanly());
}

TEST(ScannerProcessBound, BadLineKillsTheChildAtOnceWhileTheLinesBeforeItWait) {
  // A bad line after a line that waits for room: the child is killed when
  // the bad line is read, not when the owner has room again; the good line
  // is still delivered, then the exit.
  app_test::use_standin("empty-line");
  ChildRun run;
  bool room = false;
  ASSERT_EQ(run.start(app_test::standin_path(), {}, [&room] { return room; }), StartResult::started);
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(run.queue->run_until([&] { return run.process->signals_sent() == 1; }, 10s));
  std::printf("a child that wrote a bad line while held was killed %.3f s after its start\n",
              seconds_since(started, Clock::now()));
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.process->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGKILL);
  run.queue->run_for(300ms);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(run.process->messages_waiting(), 1u);
  EXPECT_EQ(run.finished, 0);  // the exit waits behind the held line

  room = true;
  run.process->resume_delivery();
  ASSERT_TRUE(run.wait_finished());
  EXPECT_EQ(run.messages, std::vector<std::string>{progress(1)});
  EXPECT_TRUE(run.killed());
  EXPECT_EQ(run.process->signals_sent(), 1u);
}

TEST(ScannerProcessBound, ProcessLetGoOfWhileHeldIsStillReaped) {
  // The owner stops a child whose line waits for room and lets go of it:
  // nothing more reaches the owner, and the child is still reaped.
  app_test::use_standin("stop-reading");
  ChildRun run;
  ASSERT_EQ(run.start(app_test::standin_path(), {}, [] { return false; }), StartResult::started);
  ASSERT_TRUE(run.queue->run_until([&] { return run.process->messages_waiting() == 1; }, 10s));
  const pid_t pid = run.process->pid();
  const std::weak_ptr<ScannerProcess> weak = run.process;
  run.process->stop(true);
  run.process->release();
  run.process.reset();
  EXPECT_TRUE(run.queue->run_until([&] { return weak.expired() && kill(pid, 0) != 0; }, 10s))
      << "the child was left unreaped";
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(run.finished, 0);
}
