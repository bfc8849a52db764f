/*
 * Plays scripted HTTP replies to an OctoPrint client and checks the requests it sends and the
 * samples or errors it returns. Two builders make printer and job bodies that are good by default,
 * so a test changes just the part it is about and feeds them to the client through the peer or
 * straight to the status parser. The peer also owns the clock, so deadlines and the completed
 * display are reached by moving its time. The client remembers the identity and the last print
 * between polls, which makes the order of polls matter.
 */
#include "platform/printers/octoprint/octoprint_client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scripted_http_peer.h"

namespace {

using scripted_http::Reply;
using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::PrinterCondition;
using tessaline::platform::OctoPrintClient;
using tessaline::platform::parse_octoprint_status;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkIdentity;
using tessaline::platform::PrusaLinkPollResult;
using tessaline::platform::PrusaLinkSample;

constexpr const char* printer_origin = "http://192.168.1.50";
constexpr const char* api_key_text = "A1B2C3D4E5F6lab";
constexpr const char* version_body = R"({"api":"0.1","server":"1.10.2","text":"OctoPrint 1.10.2"})";

// /api/printer in OctoPrint's shape: the state text, every flag false but
// "operational" and "ready" unless `flags` says otherwise (an empty value
// leaves the flag out), and a whole "temperature" member (with its comma).
using Flags = std::vector<std::pair<std::string, std::string>>;
// A name in `flags` outside the ten listed here is ignored, so a misspelt flag leaves the
// defaults. Values go in as they are: a JSON string must bring its own quotes.
std::string printer_reply(const std::string& text = "Operational", const Flags& flags = {},
                          const std::string& temperature =
                              R"("temperature":{"tool0":{"actual":210.5,"target":215,"offset":0},)"
                              R"("bed":{"actual":59.8,"target":60,"offset":0}},)") {
  Flags all = {{"operational", "true"}, {"printing", "false"},  {"paused", "false"},   {"error", "false"},
               {"closedOrError", "false"}, {"ready", "true"}, {"pausing", "false"},  {"resuming", "false"},
               {"cancelling", "false"},  {"finishing", "false"}};
  for (const auto& [name, value] : flags) {
    for (auto& flag : all) {
      if (flag.first == name) flag.second = value;
    }
  }
  std::string listed;
  for (const auto& [name, value] : all) {
    if (value.empty()) continue;
    listed += (listed.empty() ? "\"" : ",\"") + name + "\":" + value;
  }
  // `temperature` brings its own trailing comma, so an empty string drops the member and the
  // object still parses.
  return "{" + temperature + R"("sd":{"ready":true},"state":{"text":")" + text + R"(","flags":{)" + listed + "}}}";
}

// /api/job with a file from the given origin.
std::string job_reply(const std::string& state = "Operational", const std::string& completion = "null",
                      const std::string& origin = "local", const std::string& print_time = "null",
                      const std::string& left = "null") {
  // Name, display and path differ so that a test can tell which one reached the sample. Completion
  // and the times go in unquoted: "null" becomes a JSON null, "42.5" a number.
  return R"({"job":{"file":{"name":"cube.gcode","display":"Cube","path":"parts/cube.gcode","origin":")" + origin +
         R"(","size":4812733},"estimatedPrintTime":1800},"progress":{"completion":)" + completion +
         R"(,"filepos":0,"printTime":)" + print_time + R"(,"printTimeLeft":)" + left + R"(},"state":")" + state +
         R"("})";
}

class OctoPrintClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printer.set("/api/version", Reply{200, version_body});
    printer.set("/api/printer", Reply{200, printer_reply()});
    printer.set("/api/job", Reply{200, job_reply()});
    ASSERT_TRUE(client.configure(printer_origin, api_key_text, 9, false));
  }

  PrusaLinkPollResult poll(const tessaline::platform::PrusaLinkCancel& cancel = {}) {
    return client.poll(printer.now + 4500, cancel);
  }
  // Both replies stay scripted after the call. EXPECT is used because ASSERT cannot return from a
  // function with a result; after a failed poll the caller gets a default JobState. Some tests
  // ignore the result and call this to leave a print in the client's memory.
  JobState job_of(const std::string& printer_body, const std::string& job_body) {
    printer.set("/api/printer", Reply{200, printer_body});
    printer.set("/api/job", Reply{200, job_body});
    const PrusaLinkPollResult result = poll();
    EXPECT_EQ(result.error, PrusaLinkError::None) << printer_body << "\n" << job_body;
    return result.sample ? result.sample->job : JobState{};
  }

  // Must stay above `client`, which takes the peer and its clock in its initializer: members are
  // built in declaration order and destroyed in reverse.
  scripted_http::Peer printer{printer_origin};
  OctoPrintClient client{printer, printer.clock()};
};

// A reply counts as OctoPrint's when api is "0.1", server is present, not empty and not too long,
// and text is "OctoPrint " followed by something.
TEST(OctoPrintIdentity, OnlyOctoPrintsVersionReply) {
  PrusaLinkIdentity identity;
  ASSERT_TRUE(tessaline::platform::octoprint_identity(version_body, &identity));
  EXPECT_EQ(identity.api, "0.1");
  EXPECT_EQ(identity.server, "1.10.2");
  EXPECT_EQ(identity.firmware, "");
  EXPECT_EQ(identity.model, "OctoPrint");
  EXPECT_TRUE(tessaline::platform::octoprint_identity(version_body, nullptr));
  const std::string long_server(65, '1');
  // Each body breaks one rule: nothing after the name, a space with nothing after it, another api
  // number, an empty, missing or 65-character server, a lower-case p, a repeated key. The last is
  // refused although its first "text" would pass alone.
  for (const std::string& body : std::vector<std::string>{
           R"({"api":"0.1","server":"1.10.2","text":"OctoPrint"})",
           R"({"api":"0.1","server":"1.10.2","text":"OctoPrint "})",
           R"({"api":"0.2","server":"1.10.2","text":"OctoPrint 1.10.2"})",
           R"({"api":"0.1","server":"","text":"OctoPrint 1.10.2"})",
           R"({"api":"0.1","text":"OctoPrint 1.10.2"})",
           R"({"api":"0.1","server":")" + long_server + R"(","text":"OctoPrint 1.10.2"})",
           R"({"api":"0.1","server":"1.10.2","text":"Octoprint 1.10.2"})",
           R"({"api":"0.1","server":"1.10.2","text":"OctoPrint 1.10.2","text":"OctoPrint 1.10.3"})",
       }) {
    PrusaLinkIdentity untouched;
    EXPECT_FALSE(tessaline::platform::octoprint_identity(body, &untouched)) << body;
    EXPECT_TRUE(untouched.model.empty());
  }
}

TEST(OctoPrintConfigure, NeedsALocalOriginAndAUsableKey) {
  scripted_http::Peer printer{printer_origin};
  OctoPrintClient client(printer, printer.clock());
  EXPECT_FALSE(client.configure(printer_origin, "", 1, false));
  // CR LF inside the key would end the X-Api-Key header line and begin another one, so such a key
  // is refused.
  EXPECT_FALSE(client.configure(printer_origin, "key\r\nX-Other: 1", 1, false));
  // 129 characters is one over the limit; the 128 accepted at the end of the test is the longest
  // that passes.
  EXPECT_FALSE(client.configure(printer_origin, std::string(129, 'k'), 1, false));
  EXPECT_FALSE(client.configure("http://93.184.216.34", api_key_text, 1, false));
  EXPECT_EQ(client.poll(printer.now + 4500, {}).error, PrusaLinkError::InvalidRequest);
  EXPECT_TRUE(printer.requests.empty());
  EXPECT_TRUE(client.configure(printer_origin, std::string(128, 'k'), 1, false));
}

TEST_F(OctoPrintClientTest, EveryRequestCarriesTheKeyAndIdentityIsAskedOnce) {
  const PrusaLinkPollResult first = poll();
  ASSERT_EQ(first.error, PrusaLinkError::None);
  // Runs before take_paths(), which empties the log. The deadline can be compared with
  // `printer.now` after the poll because scripted requests take no time in this test.
  for (const auto& request : printer.requests) {
    EXPECT_EQ(request.header_name, "X-Api-Key");
    EXPECT_EQ(request.header_value, api_key_text);
    EXPECT_EQ(request.max_bytes, 32768u);
    EXPECT_EQ(request.deadline_ms, printer.now + 4500);
  }
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/version", "/api/printer", "/api/job"}));
  EXPECT_EQ(client.identity().model, "OctoPrint");
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(first.sample->printer_id, 9u);
  EXPECT_EQ(first.sample->connection, tessaline::core::ConnectionState::online);
  EXPECT_EQ(first.sample->updated_at_ms, printer.now);
  EXPECT_EQ(first.sample->job.phase, JobPhase::idle);

  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/printer", "/api/job"}));
}

TEST_F(OctoPrintClientTest, ReplyStatusesMapToOutcomesAndEveryFailureStartsOver) {
  struct Case {
    const char* path;
    Reply reply;
    PrusaLinkError error;
  };
  // 401 and 403 are login problems, 429 and the 5xx codes count as busy, and other codes are a bad
  // response even with a good body. 409 is special on /api/printer alone, where it means the
  // printer is offline. A compressed body is refused, and a request's own error passes through
  // unchanged.
  const std::vector<Case> cases = {
      {"/api/version", Reply{401, "{}"}, PrusaLinkError::AuthRejected},
      {"/api/version", Reply{403, "{}"}, PrusaLinkError::AuthRejected},
      {"/api/version", Reply{429, "{}"}, PrusaLinkError::Busy},
      {"/api/version", Reply{502, "{}"}, PrusaLinkError::Busy},
      {"/api/version", Reply{404, version_body}, PrusaLinkError::BadResponse},
      {"/api/version", Reply{409, version_body}, PrusaLinkError::BadResponse},
      {"/api/version", Reply{200, version_body, PrusaLinkError::None, "gzip"}, PrusaLinkError::BadResponse},
      {"/api/version", Reply{200, R"({"api":"0.1","server":"1.10.2","text":"OctoPrint"})"},
       PrusaLinkError::BadResponse},
      {"/api/version", Reply{0, "", PrusaLinkError::TransportFailed}, PrusaLinkError::TransportFailed},
      {"/api/printer", Reply{409, R"({"error":"Printer is not operational"})"}, PrusaLinkError::PrinterOffline},
      {"/api/printer", Reply{403, "{}"}, PrusaLinkError::AuthRejected},
      {"/api/printer", Reply{500, "{}"}, PrusaLinkError::Busy},
      {"/api/printer", Reply{204, ""}, PrusaLinkError::BadResponse},
      {"/api/printer", Reply{200, printer_reply(), PrusaLinkError::None, "br"}, PrusaLinkError::BadResponse},
      {"/api/printer", Reply{0, "", PrusaLinkError::TimedOut}, PrusaLinkError::TimedOut},
      {"/api/job", Reply{409, job_reply()}, PrusaLinkError::BadResponse},
      {"/api/job", Reply{401, "{}"}, PrusaLinkError::AuthRejected},
      {"/api/job", Reply{429, "{}"}, PrusaLinkError::Busy},
      {"/api/job", Reply{200, job_reply(), PrusaLinkError::None, "gzip"}, PrusaLinkError::BadResponse},
      {"/api/job", Reply{200, "{}"}, PrusaLinkError::BadResponse},
  };
  for (const Case& c : cases) {
    // One client serves all cases, so each begins with a good poll. That shows the client has
    // recovered from the case before and gives it an identity to lose.
    ASSERT_EQ(poll().error, PrusaLinkError::None);
    printer.take_paths();
    // A failing /api/version shows only once identity has been forgotten.
    printer.set(c.path, c.reply);
    // With an identity held, /api/version would not be asked at all. The 401 makes this poll fail
    // at /api/printer and drop the identity, so the next poll asks /api/version and meets the
    // scripted reply.
    if (std::string(c.path) == "/api/version") printer.set("/api/printer", Reply{401, "{}"});
    const PrusaLinkPollResult failed = poll();
    if (std::string(c.path) == "/api/version") {
      EXPECT_EQ(failed.error, PrusaLinkError::AuthRejected);
      EXPECT_EQ(poll().error, c.error) << c.path << " " << c.reply.http_status;
      EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/printer", "/api/version"}));
      printer.set("/api/printer", Reply{200, printer_reply()});
    } else {
      EXPECT_EQ(failed.error, c.error) << c.path << " " << c.reply.http_status;
    }
    EXPECT_FALSE(failed.sample);
    EXPECT_TRUE(client.identity().model.empty()) << "forgotten after " << c.path << " " << c.reply.http_status;
    printer.set("/api/version", Reply{200, version_body});
    printer.set("/api/printer", Reply{200, printer_reply()});
    printer.set("/api/job", Reply{200, job_reply()});
    printer.take_paths();
  }
}

TEST_F(OctoPrintClientTest, NothingIsSentOnceCancelledOrLate) {
  EXPECT_EQ(poll([] { return true; }).error, PrusaLinkError::Cancelled);
  // A deadline equal to the present time already counts as passed.
  EXPECT_EQ(client.poll(printer.now, {}).error, PrusaLinkError::TimedOut);
  EXPECT_TRUE(printer.requests.empty());

  // Cancelled during /api/job: no sample although every reply came.
  bool cancel = false;
  // The hook sees the current request already in the log, so a count of 3 means /api/job is being
  // answered. This needs a log that was empty at the start, which the check above has confirmed.
  printer.during = [&](const std::string&) { cancel = printer.requests.size() == 3; };
  EXPECT_EQ(poll([&] { return cancel; }).error, PrusaLinkError::Cancelled);
  EXPECT_EQ(printer.take_paths().size(), 3u);
  printer.during = {};
  // The deadline passes while /api/printer is answered: /api/job is never asked.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  printer.take_paths();
  // One request takes 4600 ms and the poll allows 4500, so the clock is 100 ms past the deadline
  // when /api/printer returns. The good poll before keeps /api/version out of the path list.
  printer.ms_per_request = 4600;
  EXPECT_EQ(poll().error, PrusaLinkError::TimedOut);
  EXPECT_EQ(printer.take_paths(), std::vector<std::string>{"/api/printer"});
}

TEST_F(OctoPrintClientTest, APrinterThatIsNotOperationalIsOffline) {
  // These are all 200 replies: two say offline through a flag while the text stays "Operational",
  // three through the text while the flags stay good. Each gives the same error as a 409.
  for (const std::string& body :
       std::vector<std::string>{printer_reply("Operational", {{"operational", "false"}}),
        printer_reply("Operational", {{"closedOrError", "true"}}), printer_reply("Offline after error"),
        printer_reply("Detecting serial connection"), printer_reply("Closed")}) {
    ASSERT_EQ(poll().error, PrusaLinkError::None);
    printer.take_paths();
    printer.set("/api/printer", Reply{200, body});
    EXPECT_EQ(poll().error, PrusaLinkError::PrinterOffline) << body;
    printer.take_paths();
    printer.set("/api/printer", Reply{200, printer_reply()});
    EXPECT_EQ(poll().error, PrusaLinkError::None);
    EXPECT_EQ(printer.take_paths().front(), "/api/version");
  }
  // The job reply's state alone can mark the printer offline, here against a printer reply that
  // says operational. The parser still returns a sample, where poll() above gave an error.
  const auto offline = parse_octoprint_status(printer_reply("Operational"), job_reply("Connecting"), 4, 77);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->connection, tessaline::core::ConnectionState::offline);
  EXPECT_FALSE(offline->job.available);
  EXPECT_EQ(offline->updated_at_ms, 77u);
}

TEST(OctoPrintStatus, FlagsAndStateTextsGiveThePhase) {
  struct Case {
    Flags flags;
    const char* state;
    const char* job_state;
    JobPhase phase;
    PrinterCondition condition;
  };
  // Rows with conflicting signs fix the priority: an error beats printing, and so do cancelling
  // and pausing. Finishing still counts as printing although the job text is already
  // "Operational". When the printer reply looks idle, the job text decides, so "Paused" there
  // gives paused. Texts are matched with their case: "operational" in the job reply gives unknown,
  // not idle.
  const std::vector<Case> cases = {
      {{}, "Operational", "Operational", JobPhase::idle, PrinterCondition::normal},
      {{}, "Operational", "Ready", JobPhase::idle, PrinterCondition::normal},
      {{{"printing", "true"}}, "Printing", "Printing", JobPhase::printing, PrinterCondition::normal},
      {{{"finishing", "true"}}, "Finishing", "Operational", JobPhase::printing, PrinterCondition::normal},
      {{{"printing", "true"}, {"cancelling", "true"}}, "Cancelling", "Printing", JobPhase::cancelled,
       PrinterCondition::normal},
      {{{"paused", "true"}}, "Paused", "Operational", JobPhase::paused, PrinterCondition::normal},
      {{{"pausing", "true"}, {"printing", "true"}}, "Pausing", "Printing", JobPhase::paused, PrinterCondition::normal},
      {{}, "Operational", "Resuming", JobPhase::preparing, PrinterCondition::normal},
      {{}, "Operational", "Paused", JobPhase::paused, PrinterCondition::normal},
      {{{"error", "true"}, {"printing", "true"}}, "Printing", "Printing", JobPhase::failed, PrinterCondition::error},
      {{}, "Error", "Operational", JobPhase::failed, PrinterCondition::error},
      {{}, "Operational", "Error", JobPhase::failed, PrinterCondition::error},
      {{}, "Operational", "Sending file to SD", JobPhase::unknown, PrinterCondition::normal},
      {{}, "Operational", "operational", JobPhase::unknown, PrinterCondition::normal},
  };
  for (const Case& c : cases) {
    const auto sample = parse_octoprint_status(printer_reply(c.state, c.flags),
                                               job_reply(c.job_state, "50", "local", "100", "100"), 1, 5);
    ASSERT_TRUE(sample) << c.state << " " << c.job_state;
    EXPECT_EQ(sample->connection, tessaline::core::ConnectionState::online);
    EXPECT_EQ(sample->job.phase, c.phase) << c.state << " " << c.job_state;
    EXPECT_EQ(sample->job.condition, c.condition) << c.state << " " << c.job_state;
  }
}

TEST(OctoPrintStatus, RepliesThatBreakARuleGiveNoSample) {
  const std::string job = job_reply();
  // 21 arrays inside the root object make 22 levels. The counterpart below has 19 arrays plus the
  // root, which is 20.
  const std::string deep = std::string(21, '[') + std::string(21, ']');
  // The printer replies lack a needed flag, have a flag that is no boolean, a temperature or tool
  // that is no object, or a state without flags or text. The job replies lack the state, have a
  // null progress, repeat a key, nest too deep, go on after the closing brace, or hold an escaped
  // control character. The NUL is appended to a std::string because conversion from a literal
  // would stop at it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {printer_reply("Operational", {{"paused", ""}}), job},
      {printer_reply("Operational", {{"operational", ""}}), job},
      {printer_reply("Operational", {{"printing", "1"}}), job},
      {printer_reply("Operational", {{"ready", R"("yes")"}}), job},
      {printer_reply("Operational", {}, R"("temperature":"hot",)"), job},
      {printer_reply("Operational", {}, R"("temperature":{"tool0":215},)"), job},
      {R"({"state":{"text":"Operational"}})", job},
      {R"({"state":{"flags":{"operational":true,"printing":false,"paused":false}}})", job},
      {printer_reply(), R"({"job":{},"progress":{}})"},
      {printer_reply(), R"({"job":{},"progress":null,"state":"Operational"})"},
      {printer_reply(), R"({"job":{"file":{"name":"a","name":"b"}},"progress":{},"state":"Operational"})"},
      {printer_reply(), R"({"job":{},"progress":{},"state":"Operational","x":)" + deep + "}"},
      {printer_reply(), std::string(R"({"job":{},"progress":{},"state":"Operational"})") + '\0'},
      {printer_reply(), R"({"job":{},"progress":{},"state":"Operational"}})"},
      {printer_reply(), R"({"job":{},"progress":{},"state":"Operational"} [])"},
      {printer_reply(), R"({"job":{},"progress":{},"state":"Oper\u0007ational"})"},
  };
  for (const auto& [printer_body, job_body] : cases) {
    EXPECT_FALSE(parse_octoprint_status(printer_body, job_body, 1, 5)) << printer_body << "\n" << job_body;
  }
  // Twenty levels are still read.
  const std::string twenty = std::string(19, '[') + std::string(19, ']');
  EXPECT_TRUE(parse_octoprint_status(printer_reply(), R"({"job":{},"progress":{},"state":"Operational","x":)" +
                                                          twenty + "}",
                                     1, 5));
}

TEST(OctoPrintStatus, ToolsBedAndChamberTemperatures) {
  // A null tool keeps its slot: it counts toward the toolhead total but is not present, so tool1
  // stays at index 1. A number in place of the tool object, by contrast, makes the whole reply
  // invalid.
  const auto two = parse_octoprint_status(
      printer_reply("Operational", {},
                    R"("temperature":{"tool0":null,"tool1":{"actual":200.5,"target":205},)"
                    R"("bed":{"actual":-101,"target":60},"chamber":{"actual":35.5,"target":null}},)"),
      job_reply(), 1, 5);
  ASSERT_TRUE(two);
  const JobState& job = two->job;
  EXPECT_EQ(job.toolhead_count, 2);
  EXPECT_FALSE(job.toolheads[0].present);
  EXPECT_TRUE(job.toolheads[1].present);
  // The reply does not say which of two tools is in use, so none is marked active, the index is -1
  // and the general nozzle readings stay unknown.
  EXPECT_FALSE(job.toolheads[0].active || job.toolheads[1].active);
  EXPECT_EQ(job.active_toolhead, -1);
  EXPECT_FALSE(job.nozzle_current_known || job.nozzle_target_known);
  EXPECT_FLOAT_EQ(job.toolheads[1].current_c, 200.5f);
  EXPECT_FLOAT_EQ(job.toolheads[1].target_c, 205.0f);
  EXPECT_FALSE(job.bed_current_known) << "below -100 is no reading";
  // Readings are judged one by one: the bed's actual of -101 is dropped and its target of 60 is
  // kept. Likewise a null chamber target leaves the chamber's actual usable.
  EXPECT_TRUE(job.bed_target_known);
  EXPECT_TRUE(job.chamber_current_known);
  EXPECT_FLOAT_EQ(job.chamber_current_c, 35.5f);

  const auto one = parse_octoprint_status(printer_reply(), job_reply(), 1, 5);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->job.toolhead_count, 1);
  // A single tool must be the one in use, so it becomes active and its 210.5 is repeated as the
  // nozzle temperature.
  EXPECT_TRUE(one->job.toolheads[0].active);
  EXPECT_EQ(one->job.active_toolhead, 0);
  EXPECT_TRUE(one->job.nozzle_current_known && one->job.nozzle_target_known);
  EXPECT_FLOAT_EQ(one->job.nozzle_current_c, 210.5f);
  EXPECT_FLOAT_EQ(one->job.bed_current_c, 59.8f);

  std::string twelve = R"("temperature":{)";
  // Writes tool0 to tool12, thirteen entries each ending in a comma. The last comma is then
  // overwritten with the brace that closes the object.
  for (int i = 0; i < 13; ++i) twelve += "\"tool" + std::to_string(i) + R"(":{"actual":20},)";
  twelve.back() = '}';
  const auto many = parse_octoprint_status(printer_reply("Operational", {}, twelve + ","), job_reply(), 1, 5);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->job.toolhead_count, 12) << "tool12 is beyond the twelve the model holds";
  const auto none = parse_octoprint_status(printer_reply("Operational", {}, ""), job_reply(), 1, 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->job.toolhead_count, 0);
}

TEST(OctoPrintStatus, OnlyLocalAndSdFilesMakeAJob) {
  // 600.9 seconds becomes 600: the fraction is cut off, not rounded.
  const auto local = parse_octoprint_status(printer_reply("Printing", {{"printing", "true"}}),
                                            job_reply("Printing", "42.5", "local", "600.9", "900"), 1, 5);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->job.name, "Cube");
  // The origin is part of the reference, so the same path under "local" and "sdcard" gives two
  // different files.
  EXPECT_EQ(local->job.file_path, "local:parts/cube.gcode");
  EXPECT_TRUE(local->job.progress_known && local->job.elapsed_known && local->job.remaining_known);
  EXPECT_FLOAT_EQ(local->job.progress_percent, 42.5f);
  EXPECT_EQ(local->job.elapsed_seconds, 600u);
  EXPECT_EQ(local->job.remaining_seconds, 900u);

  const auto sd = parse_octoprint_status(printer_reply("Printing", {{"printing", "true"}}),
                                         job_reply("Printing", "42.5", "sdcard", "600", "900"), 1, 5);
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->job.file_path, "sdcard:parts/cube.gcode");

  // An origin other than "local" or "sdcard" still gives a sample, but the numbers are dropped
  // along with the name, since they would describe a job that is not shown.
  const auto other = parse_octoprint_status(printer_reply("Printing", {{"printing", "true"}}),
                                            job_reply("Printing", "42.5", "stream", "600", "900"), 1, 5);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->job.name, "");
  EXPECT_EQ(other->job.file_path, "");
  EXPECT_FALSE(other->job.progress_known || other->job.elapsed_known || other->job.remaining_known);

  // An empty display name is still the one shown; without a path the name is the reference.
  const auto bare = parse_octoprint_status(
      printer_reply(),
      R"({"job":{"file":{"name":"a.gcode","display":"","origin":"local"}},"progress":{"completion":101},)"
      R"("state":"Operational"})",
      1, 5);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->job.name, "");
  EXPECT_EQ(bare->job.file_path, "local:a.gcode");
  EXPECT_FALSE(bare->job.progress_known) << "completion above 100 is no reading";
}

TEST_F(OctoPrintClientTest, AFileThatReachedTheEndShowsCompletedForTwentySeconds) {
  const std::string printing = printer_reply("Printing", {{"printing", "true"}});
  const std::string done = job_reply("Operational", "100", "local", "1800", "0");
  // Leaves a printing sample of local:parts/cube.gcode in the client. The `done` reply alone reads
  // as idle; it takes this memory to turn it into completed.
  EXPECT_EQ(job_of(printing, job_reply("Printing", "99.5", "local", "1790", "10")).phase, JobPhase::printing);
  printer.now += 2000;
  JobState job = job_of(printer_reply(), done);
  EXPECT_EQ(job.phase, JobPhase::completed);
  EXPECT_TRUE(job.remaining_known);
  EXPECT_EQ(job.remaining_seconds, 0u);
  EXPECT_FLOAT_EQ(job.progress_percent, 100.0f);
  // Now 22000 ms after the printing sample and 20000 after the first completed one: the limit does
  // not run from the printing sample, and exactly 20000 is still within it.
  printer.now += 20000;
  EXPECT_EQ(job_of(printer_reply(), done).phase, JobPhase::completed) << "completed carries on";
  printer.now += 20001;
  EXPECT_EQ(job_of(printer_reply(), done).phase, JobPhase::idle);

  // Another file, or less than 100 %, is idle.
  job_of(printing, job_reply("Printing", "99.5", "local", "1790", "10"));
  printer.now += 2000;
  // Same path, but the origin makes it sdcard:parts/cube.gcode, not the file that was printing.
  EXPECT_EQ(job_of(printer_reply(), job_reply("Operational", "100", "sdcard", "1800", "0")).phase, JobPhase::idle);
  job_of(printing, job_reply("Printing", "99.5", "local", "1790", "10"));
  printer.now += 2000;
  EXPECT_EQ(job_of(printer_reply(), job_reply("Operational", "99.9", "local", "1800", "0")).phase, JobPhase::idle);
  // A failed poll forgets the print.
  job_of(printing, job_reply("Printing", "99.5", "local", "1790", "10"));
  printer.set("/api/job", Reply{503, "{}"});
  EXPECT_EQ(poll().error, PrusaLinkError::Busy);
  // These are the replies that gave completed at the top. The failed poll in between is what
  // changes the result to idle.
  EXPECT_EQ(job_of(printer_reply(), done).phase, JobPhase::idle);
}

}  // namespace
