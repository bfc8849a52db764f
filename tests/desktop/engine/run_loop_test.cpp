/*
 * Runs the whole scan loop in process, with discovery replaced by a scripted list of printers, and
 * checks what leaves it: the exit code, the lines on standard error and the trace records. Five
 * tests go through one helper that feeds prepared answers in by a pipe, calls the run and gathers
 * its outputs. The other two call the run directly, one with a request that is refused and one
 * with a trace pipe whose reader is closed. Here code 3 goes with a scan that observed no printer,
 * 2 with a refused start and 1 with a lost trace output.
 */
#include "desktop/engine/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/run_test_support.h"
#include "support/stderr_capture.h"

namespace {

using run_test::keyword_lines;
using run_test::lines_of;
using run_test::located;
using run_test::result_states;
using tessaline::core::PrinterProtocol;

constexpr const char* started = "Looking for supported printers on the local network.";
const std::string fingerprint(64, 'a');

struct Scan {
  int code = -1;
  std::string errors;  // everything written to standard error
  std::string trace;   // everything written to the trace output
};

// One in-process scan with a scripted discovery. `answers` are written to
// the answer input first, which is then closed unless `keep_answers_open`.
Scan scan(desktop::DiscoverPrinters discover, bool interactive, const std::string& answers = "") {
  run_test::Pipe trace;
  run_test::Pipe input;
  EXPECT_TRUE(trace.ok() && input.ok());
  EXPECT_TRUE(input.write(answers));
  // A pipe keeps what was already written, so the run still gets the scripted answers and then
  // reads end of input instead of blocking.
  input.close_writer();
  desktop::RunOptions options;
  options.discover = std::move(discover);
  options.trace_fd = trace.writer();
  options.answer_fd = input.reader();

  Scan result;
  StderrCapture capture;
  EXPECT_TRUE(capture.ok());
  result.code = desktop::run({}, interactive, options);
  result.errors = capture.take();
  result.trace = trace.read_available();
  return result;
}

TEST(RunLoop, EmptyLanEndsWithTheSummaryAndCode3) {
  // Both passes find no printer and end with code 3; an incomplete discovery only adds a GAP line
  // with count 1 between the opening sentence and the summary.
  for (const bool incomplete : {false, true}) {
    const Scan s = scan(run_test::finds({}, incomplete), false);
    EXPECT_EQ(s.code, 3);
    std::vector<std::string> expected{started};
    if (incomplete) expected.push_back(R"(GAP {"reason":"discovery_incomplete","count":1})");
    expected.push_back("Verified printers: 0. Observed printers: 0.");
    EXPECT_EQ(lines_of(s.errors), expected);
    EXPECT_EQ(s.trace, "");
  }
}

TEST(RunLoop, RefusedStartSaysNothingAndReturns2) {
  tessaline::platform::DiagnosticRequest request;
  // A request of 29 seconds is turned down before the opening sentence is printed, so the captured
  // output has to be empty.
  request.seconds = 29;
  StderrCapture capture;
  // The braces fill RunOptions in order: discovery, trace output, answer input. Descriptors 1 and
  // 0 are standard output and standard input.
  EXPECT_EQ(desktop::run(request, false, {run_test::finds({}), 1, 0}), 2);
  EXPECT_EQ(capture.take(), "");
}

TEST(RunLoop, PrinterThatCannotConnectIsReportedFailedOnce) {
  const Scan s = scan(run_test::finds({located(PrinterProtocol::moonraker, 7125, "K1"),
                                       located(PrinterProtocol::elegoo_sdcp, 3030)}),
                      false);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(result_states(s.errors), (std::vector<std::string>{"1:failed", "2:failed"}));
  EXPECT_EQ(lines_of(s.errors).back(), "Verified printers: 2. Observed printers: 0.");
  EXPECT_TRUE(keyword_lines(s.errors, "AUTH").empty());
  EXPECT_EQ(s.errors.find("Observing"), std::string::npos);
}

TEST(RunLoop, WithoutInteractivePrintersNeedingCredentialsAreSkippedUnasked) {
  desktop::Located hinted = located(PrinterProtocol::elegoo_cc2, 1883);
  hinted.credentials_hint = true;
  // A full-length access code for printer 1 waits in the input on purpose: the skip must come from
  // the run not being interactive, not from a missing answer.
  const Scan s = scan(run_test::finds({located(PrinterProtocol::bambu_lan, 8883), hinted}), false,
                      "{\"printer_id\":1,\"mode\":\"bambu\",\"access_code\":\"ABCD1234\"}\n");
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(result_states(s.errors), (std::vector<std::string>{"1:skipped", "2:skipped"}));
  EXPECT_TRUE(keyword_lines(s.errors, "AUTH").empty());
}

TEST(RunLoop, InteractiveAnswersLeadOnOrSkip) {
  // Each question takes the next line of input, so the answers stand in printer order. The fourth
  // line names printer 1 while printer 4 is being asked, and printer 4 is skipped rather than
  // given that key.
  const std::string answers =
      // printer 1: a valid key, so it is connected (and fails: nothing can connect yet)
      "{\"printer_id\":1,\"mode\":\"api_key\",\"api_key\":\"key-1\"}\n"
      // printer 2: an access code one character short
      "{\"printer_id\":2,\"mode\":\"bambu\",\"access_code\":\"ABCD123\"}\n"
      // printer 3: the user skips it
      "{\"printer_id\":3,\"skip\":true}\n"
      // printer 4: an answer naming another printer
      "{\"printer_id\":1,\"mode\":\"api_key\",\"api_key\":\"key-4\"}\n";
  // printer 5: the input has ended
  const Scan s = scan(run_test::finds({located(PrinterProtocol::octoprint, 80),
                                       located(PrinterProtocol::bambu_lan, 8883),
                                       located(PrinterProtocol::prusalink, 80),
                                       located(PrinterProtocol::octoprint, 5000),
                                       located(PrinterProtocol::prusalink, 8080)}),
                      true, answers);
  EXPECT_EQ(s.code, 3);
  // Printers finish in the order their answers and connections work out.
  std::vector<std::string> states = result_states(s.errors);
  // Sorting as text gives id order here because the ids have one digit.
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"1:failed", "2:skipped", "3:skipped", "4:skipped",
                                              "5:skipped"}));

  const std::vector<std::string> auth = keyword_lines(s.errors, "AUTH");
  // All five printers are asked, even after a short code, a skip or a misdirected answer. The
  // ASSERT stops the test before auth[0] and auth[1] are read from a list that is too short.
  ASSERT_EQ(auth.size(), 5u) << s.errors;
  EXPECT_EQ(auth[0], R"(AUTH {"printer_id":1,"protocol":"octoprint","endpoint":"198.51.100.7:80"})");
  EXPECT_EQ(auth[1],
            R"(AUTH {"printer_id":2,"protocol":"bambu","endpoint":"198.51.100.7:8883"})");
  for (const std::string& line : auth) {
    // cJSON counts the members of an object with its array call; three means id, protocol and
    // endpoint and nothing more.
    EXPECT_EQ(cJSON_GetArraySize(run_test::object_of(line).get()), 3) << line;
  }
  EXPECT_EQ(s.errors.find("key-1"), std::string::npos);
}

TEST(RunLoop, TraceRecordsReachTheOutputOnePerLine) {
  // A signed Anycubic printer's discovery evidence is recorded when its
  // connection begins, before any protocol speaks.
  desktop::Located anycubic = located(PrinterProtocol::anycubic_kobra_signed, 18910);
  anycubic.identity.control_mode = "lan";
  anycubic.identity.evidence = R"({"verdict":"lan_mode"})";
  const std::string answer = "{\"printer_id\":1,\"mode\":\"anycubic_mqtt\",\"username\":\"user\","
                             "\"password\":\"pw-secret\",\"device_id\":\"dev_1\",\"fingerprint\":\"" +
                             fingerprint + "\"}\n";
  const Scan s = scan(run_test::finds({anycubic}), true, answer);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(result_states(s.errors), std::vector<std::string>{"1:failed"});
  const std::vector<std::string> records = lines_of(s.trace);
  ASSERT_EQ(records.size(), 1u) << s.trace;
  const run_test::Json record(cJSON_Parse(records[0].c_str()));
  ASSERT_TRUE(record) << records[0];
  EXPECT_NE(records[0].find("discovery-identity"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("lan_mode"), std::string::npos) << records[0];
  EXPECT_EQ(s.trace.find("pw-secret"), std::string::npos);
}

TEST(RunLoop, ClosedTraceOutputEndsTheRunWithCode1AndDoesNotWaitForAnAnswer) {
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default would kill the test
  // process. With the signal ignored the write fails with EPIPE, and the run can return a code.
  ASSERT_NE(std::signal(SIGPIPE, SIG_IGN), SIG_ERR);
  desktop::Located first = located(PrinterProtocol::anycubic_kobra_signed, 18910);
  first.identity.control_mode = "lan";
  first.identity.evidence = R"({"verdict":"lan_mode"})";
  desktop::Located second = first;
  second.endpoint.address = "198.51.100.8";

  run_test::Pipe trace;
  run_test::Pipe input;
  ASSERT_TRUE(trace.ok() && input.ok());
  // Closed before the run starts, so the very first trace record has nowhere to go.
  trace.close_reader();
  // Only the first printer is answered; the input stays open, as a parent
  // that never answers would keep it.
  ASSERT_TRUE(input.write("{\"printer_id\":1,\"mode\":\"anycubic_mqtt\",\"username\":\"u\","
                          "\"password\":\"p\",\"device_id\":\"d\",\"fingerprint\":\"" +
                          fingerprint + "\"}\n"));
  desktop::RunOptions options{run_test::finds({first, second}), trace.writer(), input.reader()};

  StderrCapture capture;
  const auto begun = std::chrono::steady_clock::now();
  const int code = desktop::run({}, true, options);
  const auto took = std::chrono::steady_clock::now() - begun;
  const std::string errors = capture.take();
  EXPECT_EQ(code, 1);
  // The second printer's answer never comes and the input never ends, so a run that waited for it
  // could not finish within this limit.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(errors.find("Verified printers"), std::string::npos) << errors;
  EXPECT_TRUE(keyword_lines(errors, "GAP").empty());
}

}  // namespace
