/*
 * Runs the credential prompts against a diagnostic service whose single fake printer refuses what
 * it is given, and checks how such a run ends. The tests drive the service by hand: tick moves it
 * on, a snapshot shows its state, and CredentialPrompts::update acts on that snapshot, printing
 * AUTH lines to standard error and taking JSON answer lines from a pipe. Two tests leave update
 * out and call hand_over_answer directly. The trace sink comes from a global accessor and outlives
 * the fixture, so it is stopped after each test.
 */
#include "desktop/engine/credential_prompts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"
#include "support/one_printer_backend.h"
#include "platform/trace/diagnostic_transport_trace.h"
#include "support/run_test_support.h"
#include "support/stderr_capture.h"

namespace {

using tessaline::core::DiagnosticPrinterState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::platform::DiagnosticRequest;
using tessaline::platform::DiagnosticService;
using tessaline::platform::DiagnosticSnapshot;

// A printer that opens and then refuses every credentials it is given, the
// way an HTTP printer answers a wrong key.
class RefusingPrinter : public run_test::OnePrinterBackend {
 public:
  std::vector<std::string> keys;       // api key of each connection
  std::vector<std::string> usernames;  // Digest user name of each connection

  RefusingPrinter() {
    candidate.profile.protocol = PrinterProtocol::prusalink;
    candidate.needs_credentials = true;
    // Runs on connection, so the sizes of keys and usernames count the connections made. The
    // lambda holds this, which ties it to the object's address: a copied printer's callback would
    // still record into the old one.
    on_connect = [this](const PrinterProfile& profile) {
      keys.push_back(profile.api_key);
      usernames.push_back(profile.http_username);
      tessaline::platform::DiagnosticTransportTrace trace;
      trace.authorization("http");
    };
  }
};

// Starts one session with a single PrusaLink printer. The backend is declared before the service
// that is built from it, so on destruction the service goes first.
class CredentialPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    session = service.start(DiagnosticRequest{});
    ASSERT_NE(session, 0u);
    printers.push_back(run_test::located(PrinterProtocol::prusalink, 80));
  }
  void TearDown() override { sink.stop(); }

  // One turn of the run loop on a fake clock; the export is played by
  // reading the trace away.
  DiagnosticSnapshot turn(desktop::CredentialPrompts& prompts) {
    service.heartbeat(session);
    service.tick(now += 50);
    (void)trace_test::drain(sink, sink.current_token());
    // Taken before update, so what a prompt changes in this turn shows up in the next turn's
    // snapshot.
    const DiagnosticSnapshot snapshot = service.snapshot();
    if (snapshot.active) prompts.update(service, session, snapshot, printers, true);
    // The fake clock moves 50 per turn, while the pipe is read in real time; this pause gives the
    // reader a chance to finish between turns. A loop of 600 turns thus allows at least 3 real
    // seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return snapshot;
  }

  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  RefusingPrinter backend;
  DiagnosticService service{backend, sink};
  std::uint32_t session = 0;
  std::vector<desktop::Located> printers;
  run_test::Pipe input;
  std::uint64_t now = 1000;
};

TEST_F(CredentialPromptsTest, ThreeRefusedConnectionsEndInASkipWithoutAFourthPrompt) {
  // All four answers are in the pipe before the first prompt, so the fourth is there to be taken
  // and would show up in backend.keys if a fourth connection were made.
  for (const char* key : {"key-1", "key-2", "key-3", "key-4"}) {
    ASSERT_TRUE(input.write(std::string("{\"printer_id\":1,\"mode\":\"api_key\",\"api_key\":\"") +
                            key + "\"}\n"));
  }
  StderrCapture capture;
  DiagnosticSnapshot snapshot;
  {
    // The inner scope destroys the prompts before the captured text is taken, so nothing they
    // print on the way out is missed.
    desktop::CredentialPrompts prompts(input.reader());
    for (int i = 0; i < 600; ++i) {
      snapshot = turn(prompts);
      if (!snapshot.active) break;
    }
  }
  const std::string errors = capture.take();
  ASSERT_EQ(snapshot.results.size(), 1u);
  EXPECT_FALSE(snapshot.active);
  EXPECT_EQ(snapshot.results[0].state, DiagnosticPrinterState::skipped);
  EXPECT_EQ(snapshot.results[0].attempts, 3u);
  EXPECT_EQ(run_test::keyword_lines(errors, "AUTH").size(), 3u) << errors;
  EXPECT_EQ(backend.keys, (std::vector<std::string>{"key-1", "key-2", "key-3"}));
}

// A Digest user name longer than the PrusaLink client takes is asked for
// again (twice at most) instead of being handed to a connection that would
// fail without a word.
TEST_F(CredentialPromptsTest, UnusableAnswerIsAskedForAgain) {
  const std::string too_long(65, 'u');
  auto digest = [](const std::string& username) {
    return R"({"printer_id":1,"mode":"digest","username":")" + username +
           R"(","password":"pw"})" "\n";
  };
  const std::string skip = R"({"printer_id":1,"skip":true})" "\n";
  struct Case {
    const char* what;
    std::string answers;
    std::size_t prompts;
    std::vector<std::string> connected;
  };
  // First case: the 65-byte name leads to a second prompt without a connection, maker is then
  // tried and refused, and the third prompt gets the skip, which makes three prompts and one
  // connection. Second case: three unusable names use up the three prompts, and the usable answer
  // behind them never reaches the printer.
  const Case cases[] = {
      {"then the right one", digest(too_long) + digest("maker") + skip, 3, {"maker"}},
      {"three times", digest(too_long) + digest(too_long) + digest(too_long) + digest("maker"), 3,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A printer, service and pipe of its own keep recorded names and unread answers from carrying
    // over into the next case; the clock, the sink and the printer list still come from the
    // fixture.
    RefusingPrinter printer;
    DiagnosticService own{printer, sink};
    const std::uint32_t id = own.start(DiagnosticRequest{});
    ASSERT_NE(id, 0u);
    run_test::Pipe answers;
    ASSERT_TRUE(answers.ok() && answers.write(c.answers));
    StderrCapture capture;
    DiagnosticSnapshot snapshot;
    {
      desktop::CredentialPrompts prompts(answers.reader());
      for (int i = 0; i < 600; ++i) {
        own.heartbeat(id);
        own.tick(now += 50);
        (void)trace_test::drain(sink, sink.current_token());
        snapshot = own.snapshot();
        if (!snapshot.active) break;
        prompts.update(own, id, snapshot, printers, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const std::string errors = capture.take();
    EXPECT_FALSE(snapshot.active);
    ASSERT_EQ(snapshot.results.size(), 1u);
    EXPECT_EQ(snapshot.results[0].state, DiagnosticPrinterState::skipped);
    EXPECT_EQ(run_test::keyword_lines(errors, "AUTH").size(), c.prompts) << errors;
    EXPECT_EQ(printer.usernames, c.connected);
    sink.stop();
  }
}

TEST_F(CredentialPromptsTest, PendingReaderDoesNotHoldTheEndOfTheRun) {
  StderrCapture capture;
  auto prompts = std::make_unique<desktop::CredentialPrompts>(input.reader());
  for (int i = 0; i < 100; ++i) {
    // The turn that first sees the printer waiting opens its prompt.
    if (turn(*prompts).phase == tessaline::core::DiagnosticPhase::awaiting_credentials) break;
  }
  // The input stays open and unanswered, as a parent that went quiet keeps it.
  const auto begun = std::chrono::steady_clock::now();
  // A destructor that waited for the blocked reader would hang here, since the pipe gets neither
  // data nor end of input.
  prompts.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
  // Also proves that the loop got as far as opening the prompt; without that, the quick end would
  // mean nothing.
  EXPECT_EQ(run_test::keyword_lines(capture.take(), "AUTH").size(), 1u);
}

TEST_F(CredentialPromptsTest, HandedOverAnswerIsWipedAndReachesThePrinter) {
  desktop::CredentialPrompts prompts(input.reader());
  DiagnosticSnapshot snapshot;
  // update is never called in this test, so the printer stays at its request for credentials until
  // the answer is handed over below.
  for (int i = 0; i < 20 && snapshot.results.empty(); ++i) {
    service.heartbeat(session);
    service.tick(now += 50);
    snapshot = service.snapshot();
  }
  ASSERT_EQ(snapshot.results.size(), 1u);
  ASSERT_EQ(snapshot.results[0].state, DiagnosticPrinterState::auth_required);

  PrinterProfile answer;
  answer.api_key = "a-key-long-enough-to-live-on-the-heap";
  answer.http_password = "pw";
  desktop::hand_over_answer(service, session, 1, &answer);
  // The wipe must come after the hand-over: the caller's fields are empty now, yet the backend
  // still gets the full key on the next tick.
  EXPECT_TRUE(answer.api_key.empty());
  EXPECT_TRUE(answer.http_password.empty());
  service.tick(now += 50);
  ASSERT_EQ(backend.keys.size(), 1u);
  EXPECT_EQ(backend.keys[0], "a-key-long-enough-to-live-on-the-heap");
}

TEST_F(CredentialPromptsTest, MissingAnswerSkipsThePrinter) {
  desktop::CredentialPrompts prompts(input.reader());
  DiagnosticSnapshot snapshot;
  for (int i = 0; i < 20 && snapshot.results.empty(); ++i) {
    service.tick(now += 50);
    snapshot = service.snapshot();
  }
  // A null answer stands for a skip: after the next tick the printer is skipped and no connection
  // was made.
  desktop::hand_over_answer(service, session, 1, nullptr);
  service.tick(now += 50);
  ASSERT_EQ(service.snapshot().results.size(), 1u);
  EXPECT_EQ(service.snapshot().results[0].state, DiagnosticPrinterState::skipped);
  EXPECT_TRUE(backend.keys.empty());
}

}  // namespace
