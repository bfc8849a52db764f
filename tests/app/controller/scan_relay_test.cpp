// A scan as the page sees it: the stand-in plays the scan process, the
// controller relays its messages by the scan's state.
#include <gtest/gtest.h>
#include <signal.h>

#include "app/process/message_channel.h"
#include "app/support/scanner_window.h"

using app_test::session_ready;
using app_test::scan_message;
using app_test::ScannerWindow;
using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

const std::string begin_line = R"({"type":"begin"})";

// A flooding scan while the page runs nothing: one batch is with the page,
// the outbox is full and the scan process is held.
bool flood_held_by_the_page(ScannerWindow& window, const std::filesystem::path& count) {
  app_test::use_flood(60, 0, count);
  window.make_ready();
  window.page.hold_batches = true;
  window.send(scan_message());
  return window.queue->run_until(
      [&] { return window.controller->page_backlog() >= app::PageOutbox::room_messages; }, 10s);
}

// A scan whose process writes its "end" and then runs on for 2 s; what it
// did is noted in `note`.
void start_lingering_scan(ScannerWindow& window, const std::filesystem::path& note) {
  app_test::use_standin("end-then-linger", "none");
  app_test::use_note(note);
  window.make_ready();
  window.send(scan_message());
}

}  // namespace

TEST(ScanRelay, ScanStateDecidesWhatReachesThePage) {
  struct Case {
    const char* mode;
    Lines page;  // after the session message
  };
  const Case cases[] = {
      // "progress" before "begin" and after "end" never arrive; "end" only once the process exited.
      {"scan",
       {R"({"type":"begin","scanId":"lab"})", R"({"type":"progress","n":1})", R"({"type":"progress","n":2})",
        R"({"type":"end","outcome":"done","printers":0})"}},
      {"denied", {R"({"type":"denied","status":"hostSaysNo","detail":[1,2]})"}},
      {"crash-after-begin", {begin_line, R"({"type":"end","outcome":"failed"})"}},
      {"exit-silently", {R"({"type":"denied","status":"failed"})"}},
      {"array", {R"({"type":"denied","status":"failed"})"}},  // a bad line kills the process
  };
  for (const Case& c : cases) {
    app_test::use_standin(c.mode, "none");
    ScannerWindow window;
    window.make_ready();
    window.send(scan_message());
    ASSERT_TRUE(window.scan_over()) << c.mode;
    EXPECT_FALSE(window.controller->operation_running()) << c.mode;
    Lines expected = {session_ready};
    expected.insert(expected.end(), c.page.begin(), c.page.end());
    EXPECT_EQ(window.page.delivered, expected) << c.mode;
  }
}

TEST(ScanRelay, EndIsKeptUntilTheProcessHasExited) {
  // The process writes its "end" and runs on for 2 s. Until it exits the
  // scan still runs: the page has no "end" and cannot start another scan,
  // and quitting still stops the process.
  app_test::TempDir dir;
  const std::filesystem::path note = dir.path() / "note";
  ScannerWindow window;
  start_lingering_scan(window, note);
  ASSERT_TRUE(window.delivered(3));
  const std::optional<pid_t> process = window.controller->scan_pid();
  ASSERT_TRUE(process) << "the scan ended while its process still ran";
  const pid_t pid = *process;
  const Lines running = {session_ready, begin_line, R"({"type":"progress","n":1})"};

  // Checked at every turn of the main thread: while the process is not
  // reaped, the scan runs and the page has nothing more.
  bool held = true;
  ASSERT_TRUE(window.queue->run_until(
      [&] {
        const bool reaped = kill(pid, 0) != 0;
        if (!reaped) held = held && window.page.delivered == running && window.controller->scan_running();
        return !held || (reaped && window.page.delivered.size() > running.size());
      },
      10s));
  EXPECT_TRUE(held) << "the scan ended while its process still ran";
  const double ended_at = app_test::monotonic_now();
  EXPECT_FALSE(window.controller->scan_running());
  const std::optional<double> exit_at = app_test::noted_at(note, "exit");
  ASSERT_TRUE(exit_at);
  EXPECT_GT(ended_at, *exit_at);
  std::printf("\"end\" reached the page %.3f s after the process wrote it, %.3f s after it exited\n",
              ended_at - app_test::noted_at(note, "end").value_or(0), ended_at - *exit_at);
  Lines expected = running;
  expected.push_back(R"({"type":"end","outcome":"done"})");
  EXPECT_EQ(window.page.delivered, expected);
}

TEST(ScanRelay, QuittingAfterEndStillStopsTheProcess) {
  app_test::TempDir dir;
  const std::filesystem::path note = dir.path() / "note";
  ScannerWindow window;
  start_lingering_scan(window, note);
  ASSERT_TRUE(window.queue->run_until([&] { return app_test::noted_at(note, "end").has_value(); }, 10s));
  // The relay's taking of the "end" shows nowhere while all is right, so the
  // main thread is given a while for it (on a machine too busy for that, a
  // process let go of at "end" would slip past this test, not the one above).
  window.queue->run_for(300ms);
  ASSERT_TRUE(window.controller->scan_running());
  const pid_t pid = *window.controller->scan_pid();

  window.controller->shutdown();
  ASSERT_TRUE(window.queue->run_until([&] { return kill(pid, 0) != 0; }, 10s));
  EXPECT_FALSE(app_test::noted_at(note, "exit")) << "the process was not stopped: it ran to its own end";
  EXPECT_EQ(window.page.delivered.size(), 3u);  // nothing after a quit
}

TEST(ScanRelay, ScanOrderIsWrittenOnceWithThePagesFields) {
  app_test::TempDir dir;
  const std::filesystem::path log = dir.path() / "input.log";
  app_test::use_standin("scan", "none", log.string());
  ScannerWindow window;
  window.make_ready();
  window.send(R"({"type":"scan","target":"192.168.1.20","media":true,"formlabsId":"id-7",)"
              R"("formlabsSecret":"s\u00e9cret","ignored":1})");
  ASSERT_TRUE(window.scan_over());
  EXPECT_EQ(app_test::read_file(log),
            "{\"type\":\"scan\",\"target\":\"192.168.1.20\",\"media\":true,\"formlabsId\":\"id-7\","
            "\"formlabsSecret\":\"s\xc3\xa9" "cret\"}\n");
}

TEST(ScanRelay, RefusedScansStartNoProcess) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<app::Cookie> cookies;
    long session_status;
    Lines page;
  };
  const std::vector<app::Cookie> signed_in = {app_test::session_cookie("lab-session")};
  const Case cases[] = {
      {"bad target", scan_message("192.168.01.20"), signed_in, 200, {R"({"type":"denied","status":"targetError"})"}},
      {"media as text", scan_message("", "\"true\""), signed_in, 200, {R"({"type":"denied","status":"targetError"})"}},
      {"signed out", scan_message(), {}, 200,
       {R"({"type":"session","status":"signFirst","account":""})", R"({"type":"denied","status":"signFirst"})"}},
      {"unconfirmed", scan_message(), signed_in, 403,
       {R"({"type":"session","status":"unconfirmed","account":""})", R"({"type":"denied","status":"unconfirmed"})"}},
      {"cloud trouble", scan_message(), signed_in, 500,
       {R"({"type":"session","status":"sessionError","account":""})", R"({"type":"denied","status":"sessionError"})"}},
  };
  for (const Case& c : cases) {
    app_test::use_standin("scan", "none");
    ScannerWindow window;
    window.make_ready();
    const int reads = window.store->reads;
    window.store->cookies = c.cookies;
    window.transport->answer = [&c](const app::CloudRequest&) {
      return app_test::answered(c.session_status, app_test::ready_session);
    };
    window.send(c.message);
    ASSERT_TRUE(window.delivered(c.page.size())) << c.name;
    window.queue->run_for(100ms);
    EXPECT_EQ(window.page.delivered, c.page) << c.name;
    EXPECT_FALSE(window.controller->scan_running()) << c.name;
    EXPECT_FALSE(window.controller->operation_running()) << c.name;
    // Field checks come before the session check.
    EXPECT_EQ(window.store->reads, c.page.size() == 1 ? reads : reads + 1) << c.name;
  }
}

TEST(ScanRelay, ProcessThatCannotStartIsAFailedScan) {
  app_test::use_standin("scan", "none");
  ScannerWindow window("/nonexistent/Contents/Helpers/qv-scanner-host");
  window.make_ready();
  window.send(scan_message());
  ASSERT_TRUE(window.delivered(2));
  EXPECT_EQ(window.page.delivered, (Lines{session_ready, R"({"type":"denied","status":"failed"})"}));
  EXPECT_FALSE(window.controller->scan_running());
  EXPECT_FALSE(window.controller->operation_running());
}

TEST(ScanRelay, CancelAndViewErrorEndTheScanWithTheirOwnOutcome) {
  struct Case {
    const char* type;
    const char* outcome;
  };
  for (const Case& c : {Case{"cancel", "cancelled"}, Case{"viewError", "failed"}}) {
    app_test::TempDir dir;
    const std::filesystem::path log = dir.path() / "input.log";
    app_test::use_standin("hold", "none", log.string());
    ScannerWindow window;
    window.make_ready();
    window.send(scan_message());
    ASSERT_TRUE(window.delivered(2)) << c.type;
    window.send(R"({"type":"ack","printer_id":1})");
    ASSERT_TRUE(window.delivered(3)) << c.type;  // the stand-in answers an ack with a progress
    window.send(std::string(R"({"type":")") + c.type + R"("})");
    window.send(R"({"type":"credential","printer_id":1,"api_key":"late"})");  // after a stop: not relayed
    ASSERT_TRUE(window.scan_over()) << c.type;
    // The stand-in's own "end" and its last "progress" are replaced by the stop's outcome.
    EXPECT_EQ(window.page.delivered,
              (Lines{session_ready, begin_line, R"({"type":"progress","echo":"ack"})",
                     std::string(R"({"type":"end","outcome":")") + c.outcome + "\"}"}))
        << c.type;
    const std::string input = app_test::read_file(log);
    EXPECT_NE(input.find(R"({"type":"ack","printer_id":1})"), std::string::npos) << input;
    EXPECT_NE(input.find(std::string(R"({"type":")") + c.type + "\"}"), std::string::npos) << input;
    EXPECT_EQ(input.find("late"), std::string::npos) << input;
  }
}

TEST(ScanRelay, StopAskedWithoutAScanHoldsUntilTheNextScanStarts) {
  app_test::TempDir dir;
  const std::filesystem::path log = dir.path() / "input.log";
  app_test::use_standin("hold", "none", log.string());
  ScannerWindow window;
  window.make_ready();
  window.send(R"({"type":"cancel"})");  // nothing runs: only the outcome is kept
  window.send(R"({"type":"credential","api_key":"dropped"})");
  window.send(scan_message());
  ASSERT_TRUE(window.delivered(2));
  window.send(R"({"type":"credential","api_key":"relayed"})");
  ASSERT_TRUE(window.delivered(3));
  EXPECT_EQ(window.page.delivered.back(), R"({"type":"progress","echo":"credential"})");

  // A second scan while this one runs is dropped without an answer.
  window.send(scan_message());
  window.queue->run_for(200ms);
  EXPECT_EQ(window.page.delivered.size(), 3u);
  window.send(R"({"type":"cancel"})");
  ASSERT_TRUE(window.scan_over());
  ASSERT_TRUE(window.delivered(4));
  window.send(scan_message());  // once the process exited, the next scan is taken
  ASSERT_TRUE(window.delivered(6));
  EXPECT_EQ(window.page.delivered[4], session_ready);
  EXPECT_EQ(window.page.delivered[5], begin_line);
  EXPECT_EQ(app_test::read_file(log).find("dropped"), std::string::npos);
}

TEST(ScanRelay, CredentialThatCannotBeWrittenKillsTheScan) {
  app_test::use_standin("stop-reading", "none");
  ScannerWindow window;
  window.make_ready();
  window.send(scan_message());
  ASSERT_TRUE(window.delivered(2));
  // Larger than the pipe holds, to a child that reads nothing: the write
  // gives up after its deadline and the process is killed at once.
  const std::string credential = R"({"type":"credential","api_key":")" + std::string(1 << 20, 'k') + "\"}";
  const auto start = std::chrono::steady_clock::now();
  window.send(credential);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_TRUE(window.scan_over(2s));
  EXPECT_EQ(window.page.delivered, (Lines{session_ready, begin_line, R"({"type":"end","outcome":"failed"})"}));
}

TEST(ScanRelay, QuittingDuringAScanWritesCancelKillsAndPostsNothing) {
  app_test::TempDir dir;
  const std::filesystem::path log = dir.path() / "input.log";
  // The process is killed right after the write: a grandchild of its own
  // session reads its input, so the line can be seen after the kill.
  app_test::use_standin("detached-reader", "none", log.string());
  ScannerWindow window;
  window.make_ready();
  window.send(scan_message());
  ASSERT_TRUE(window.delivered(2));
  const pid_t pid = *window.controller->scan_pid();
  const std::int64_t generation = window.controller->authGeneration();

  window.controller->shutdown();
  EXPECT_TRUE(window.controller->closing());
  EXPECT_EQ(window.controller->authGeneration(), generation + 1);
  ASSERT_TRUE(window.scan_over());
  EXPECT_EQ(window.page.delivered.size(), 2u);  // not even the final message
  EXPECT_TRUE(window.queue->run_until(
      [&] { return app_test::read_file(log).find(R"({"type":"cancel"})") != std::string::npos; }, 3s));
  EXPECT_NE(kill(pid, 0), 0);  // reaped: gone

  window.send(R"({"type":"ready"})");
  window.controller->detectPreform();
  EXPECT_FALSE(window.controller->operation_running());
  EXPECT_FALSE(window.controller->preform_running());
}

TEST(ScanRelay, SessionCheckThatEndsAfterShutdownStartsNoScan) {
  app_test::use_standin("scan", "none");
  ScannerWindow window;
  window.make_ready();
  window.send(scan_message());  // its session check waits in the queue
  window.controller->shutdown();
  window.queue->run_for(300ms);
  EXPECT_FALSE(window.controller->scan_running());
  EXPECT_TRUE(window.page.delivered.empty());
}

TEST(ScanRelay, FloodingScanIsHeldToThePagesPaceAndLosesNothing) {
  app_test::TempDir dir;
  const std::filesystem::path count = dir.path() / "count";
  constexpr long lines = 20000;
  app_test::use_flood(0, lines, count);
  ScannerWindow window;
  window.make_ready();
  window.page.hold_batches = true;  // a page busy with something else
  window.send(scan_message());

  // The page runs nothing: one batch is with it, a bounded number wait for
  // it, and the scan process is held back.
  ASSERT_TRUE(window.queue->run_until(
      [&] { return window.controller->page_backlog() >= app::PageOutbox::room_messages; }, 10s));
  window.queue->run_for(300ms);
  const long held_at = app_test::flood_count(count);
  window.queue->run_for(300ms);
  EXPECT_EQ(app_test::flood_count(count), held_at);
  EXPECT_EQ(window.page.unrun.size(), 1u);
  EXPECT_EQ(window.controller->page_backlog(), app::PageOutbox::room_messages);
  EXPECT_LE(held_at, static_cast<long>(app::PageOutbox::room_messages + app::MessageChannel::default_max_messages) +
                         app_test::flood_slack);
  std::printf("a page that runs nothing held the scan process at %ld lines\n", held_at);

  // The page runs its batches: every line arrives, in order, and the end.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (window.controller->scan_running() || !window.page.unrun.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    if (!window.page.run_batch()) window.queue->run_for(1ms);
    window.queue->run_due();
  }
  ASSERT_EQ(window.page.delivered.size(), static_cast<std::size_t>(lines) + 3);
  EXPECT_EQ(window.page.delivered[0], session_ready);
  EXPECT_EQ(window.page.delivered[1], R"({"type":"begin","flood":true})");
  EXPECT_TRUE(app_test::flood_in_order(window.page.delivered, 2, lines));
  EXPECT_EQ(window.page.delivered.back(), R"({"type":"end","outcome":"done","lines":20000})");
  for (const std::size_t batch : window.page.batches) EXPECT_LE(batch, app::PageOutbox::batch_messages);
}

TEST(ScanRelay, QuittingWhileThePageHoldsAFloodEndsTheScanAtOnce) {
  app_test::TempDir dir;
  ScannerWindow window;
  ASSERT_TRUE(flood_held_by_the_page(window, dir.path() / "count"));
  const std::size_t delivered = window.page.delivered.size();

  // The page never runs its batch; the held child is still read to its end.
  window.controller->shutdown();
  EXPECT_EQ(window.controller->page_backlog(), 0u);
  EXPECT_TRUE(window.scan_over(5s));
  EXPECT_EQ(window.page.delivered.size(), delivered);
}

TEST(ScanRelay, ScanProcessLetGoOfWhileThePageIsBehindIsStillReaped) {
  // What a scan order that cannot be written leads to: the process is
  // killed and the controller lets go of it (finishProcess) while the page
  // holds a batch and the process's lines wait for room.
  app_test::TempDir dir;
  ScannerWindow window;
  ASSERT_TRUE(flood_held_by_the_page(window, dir.path() / "count"));
  const pid_t pid = *window.controller->scan_pid();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  window.controller->finishProcess();
  EXPECT_FALSE(window.controller->scan_running());
  EXPECT_TRUE(window.queue->run_until([&] { return kill(pid, 0) != 0; }, 10s)) << "the child was left unreaped";
  EXPECT_EQ(window.page.unrun.size(), 1u);  // the page is still behind
}
