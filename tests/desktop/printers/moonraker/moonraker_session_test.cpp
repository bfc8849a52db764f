/*
 * Drives a Moonraker session against a scripted HTTP peer and checks both what it asks for and
 * what it makes of the answers. A first poll introduces itself, lists the printer's objects, reads
 * identity from printer.cfg and then queries status; later polls reuse what the session object
 * remembers and mostly send the query alone. The tests therefore compare the exact paths sent by
 * each poll, and reset the session where a case needs a fresh start. Identity and status messages
 * are read back from the shared diagnostic trace, told apart by token.
 */
#include "desktop/printers/moonraker/moonraker_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/trace/trace_sink.h"
#include "desktop/clock/engine_clock.h"
#include "support/scripted_http_peer.h"
#include "support/trace_test_support.h"

namespace {

using scripted_http::Reply;
using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkPollResult;

// Serves both as the profile's endpoint and as the peer's origin, so the two must stay equal.
constexpr const char* origin = "http://10.0.0.5:7125";
// Any object query gets the reply scripted for the bare path.
constexpr const char* object_query = "/printer/objects/query";

// `members` is raw JSON without a leading comma; when it is empty the status holds the webhooks
// state alone.
std::string status_reply(const std::string& members, const std::string& state = "ready") {
  std::string status = R"("webhooks":{"state":")" + state + R"("})";
  if (!members.empty()) status += "," + members;
  return R"({"result":{"eventtime":1.5,"status":{)" + status + "}}}";
}

std::string standby() { return status_reply(R"("print_stats":{"state":"standby","filename":""})"); }

// The file name goes in unescaped, so it must hold no quotes or backslashes. The duration is
// written with six decimals, 600.500000 by default.
std::string printing(const std::string& file, double duration = 600.5) {
  return R"("print_stats":{"state":"printing","filename":")" + file + R"(","print_duration":)" +
         std::to_string(duration) + "}";
}

std::string object_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  return R"({"result":{"objects":[)" + list + "]}}";
}

// The fixed start of each status query. Tests append the objects they expect and compare whole
// strings, so the order of the names matters.
constexpr const char* head =
    "/printer/objects/query?webhooks&print_stats&virtual_sdcard&display_status&heater_bed&toolhead"
    "&gcode_move&motion_report&fan";

// Holds one session and one scripted printer per test. SetUp describes a healthy, idle printer
// with one extruder, and a test overrides just the replies it is about.
class MoonrakerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::uint64_t next_token = 7000;
    // The counter is static because each test gets a new fixture, and PrinterConfigIdentity calls
    // SetUp again itself. A new token per call keeps one trace session's lines apart from
    // another's.
    token = ++next_token;
    ASSERT_TRUE(tessaline::core::diagnostic_trace().begin(token, "p1", "s1", "moonraker", false));
    profile.id = 4;
    profile.endpoint = origin;
    printer.set("/server/info", {200, R"({"result":{"klippy_state":"ready"}})"});
    printer.set("/printer/info", {200, R"({"result":{"state":"ready"}})"});
    printer.set("/printer/gcode/help", {200, R"({"result":{}})"});
    printer.set("/printer/objects/list", {200, object_list({"webhooks", "extruder", "heater_bed"})});
    printer.set("/server/files/config/printer.cfg", {206, "# Manufacturer: Voron Design\n# Model: V2.4\n"});
    printer.set(object_query, {200, standby()});
    // As the real transport does, a request whose deadline has passed on the
    // engine clock times out.
    printer.gate = [](const PrusaLinkHttpRequest& request, const std::string&) -> std::optional<Reply> {
      // No value lets the scripted reply through. A deadline equal to the current time already
      // counts as passed.
      if (desktop::now_ms() < request.deadline_ms) return std::nullopt;
      return Reply(0, "", PrusaLinkError::TimedOut);
    };
  }
  void TearDown() override {
    // The trace sink is shared by the whole process, so the session begun in SetUp has to end
    // here.
    tessaline::core::diagnostic_trace().stop();
    EXPECT_EQ(printer.sent_after_cancel, 0u);
  }

  // The session takes an absolute time on the engine clock, not a duration, so each call works out
  // a new deadline.
  PrusaLinkPollResult poll() { return session.poll(printer, profile, desktop::now_ms() + 4500); }
  std::vector<std::string> trace() { return trace_test::drain(tessaline::core::diagnostic_trace(), token); }

  std::uint64_t token = 0;
  PrinterProfile profile;
  scripted_http::Peer printer{origin, Reply(404, R"({"error":{"code":404}})")};
  desktop::MoonrakerSession session;
};

TEST_F(MoonrakerSessionTest, FirstPollIntroducesItselfLaterPollsQueryOnly) {
  // Taken before the poll, so that together with the clock read afterwards it brackets the
  // two-second deadline that the session sets for printer.cfg at some moment in between.
  const std::uint64_t before = desktop::now_ms();
  const std::uint64_t deadline = before + 4500;
  const PrusaLinkPollResult first = session.poll(printer, profile, deadline);
  ASSERT_EQ(first.error, PrusaLinkError::None);
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(first.sample->printer_id, 4u);
  EXPECT_EQ(first.sample->connection, ConnectionState::online);
  EXPECT_FALSE(first.sample->job_id);
  EXPECT_TRUE(first.sample->thumbnail_ref.empty());
  EXPECT_FALSE(first.sample->thumbnail_available);
  EXPECT_TRUE(session.initialised);

  // Copied first, because take_paths() empties the peer's record of requests.
  const std::vector<PrusaLinkHttpRequest> sent = printer.requests;
  EXPECT_EQ(printer.take_paths(),
            (std::vector<std::string>{"/server/info", "/printer/info", "/printer/gcode/help",
                                      "/printer/objects/list", "/server/files/config/printer.cfg",
                                      std::string(head) + "&extruder"}));
  for (const PrusaLinkHttpRequest& request : sent) {
    EXPECT_TRUE(request.header_name.empty()) << request.url;
    EXPECT_EQ(request.max_bytes, 65536u);
    const bool config = request.url.ends_with("printer.cfg");
    EXPECT_EQ(request.range_offset.has_value(), config);
    if (config) {
      // Its own short deadline, not the poll's.
      EXPECT_EQ(*request.range_offset, 0u);
      EXPECT_EQ(request.range_length, 65536u);
      EXPECT_LE(request.deadline_ms, desktop::now_ms() + 2000);
      EXPECT_GE(request.deadline_ms, before + 2000);
    } else {
      // The other requests share the poll's deadline unchanged, so the whole poll is bounded
      // rather than each step.
      EXPECT_EQ(request.deadline_ms, deadline);
    }
  }

  // The extruder found by the first poll stays in the query although the list is not read again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(poll().error, PrusaLinkError::None);
    EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{std::string(head) + "&extruder"}));
  }
}

TEST_F(MoonrakerSessionTest, ApiKeyTravelsOnlyInItsHeader) {
  profile.api_key = "k3y-Secret";
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  // Five introduction requests and one status query, so the loop below covers each kind the first
  // poll sends.
  ASSERT_EQ(printer.requests.size(), 6u);
  for (const PrusaLinkHttpRequest& request : printer.requests) {
    EXPECT_EQ(request.header_name, "X-Api-Key");
    EXPECT_EQ(request.header_value, "k3y-Secret");
    EXPECT_EQ(request.url.find("k3y"), std::string::npos);
  }
  EXPECT_EQ(trace_test::joined(trace()).find("k3y-Secret"), std::string::npos);
}

TEST_F(MoonrakerSessionTest, ObjectListShapesTheQueryAndParserContext) {
  // The list names extruder1 before extruder, yet the query and the parser context put extruder
  // first. heater_bed and fan are already in the fixed part and must not appear twice. Names and
  // field lists are percent-encoded: a space becomes %20 and a comma %2C.
  printer.set("/printer/objects/list",
              {200, object_list({"extruder1", "extruder", "heater_bed", "fan", "temperature_sensor chamber", "box",
                                 "print_task_config", "machine_state_manager", "bed_mesh", "led chamber_light"})});
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths().back(),
            std::string(head) +
                "&extruder&extruder1&temperature_sensor%20chamber&print_task_config"
                "&box=enable%2Cstate%2CT1%2CT2%2CT3%2CT4&machine_state_manager&bed_mesh=progress"
                "&led%20chamber_light");

  const std::vector<std::string> lines = trace();
  // The identity message comes first, then the status message with the context its parser was
  // given.
  ASSERT_EQ(lines.size(), 2u) << trace_test::joined(lines);
  EXPECT_EQ(trace_test::member_of(lines[0], "payload"),
            R"({"model":"V2.4","manufacturer":"Voron Design","identity_evidence":"printer.cfg metadata"})");
  EXPECT_EQ(trace_test::member_of(lines[0], "direction"), R"("internal")");
  EXPECT_EQ(trace_test::member_of(lines[0], "transport"), R"("discovery")");
  EXPECT_NE(trace_test::member_of(lines[1], "metadata")
                .find(R"({"parser_context":{"tool_objects":["extruder","extruder1"],)"
                      R"("chamber_sensor_object":"temperature_sensor chamber","estimated_seconds":0,)"
                      R"("total_layers":0,"chamber_light_kind":1,"chamber_light_object":"led chamber_light",)"
                      R"("chamber_light_config":"chamber_light","chamber_light_pending":false,)"
                      R"("chamber_light_target_on":false})"),
            std::string::npos)
      << lines[1];
  // The payload is the reply body unchanged, so a recorded status can be compared with it byte for
  // byte.
  EXPECT_EQ(trace_test::member_of(lines[1], "payload"), standby());
}

TEST_F(MoonrakerSessionTest, UnreadableObjectListIsRetriedWithoutIdentity) {
  // With no list to go by, the query falls back to a plain extruder, and printer.cfg is not read
  // in this poll.
  printer.set("/printer/objects/list", {500, "oops"});
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(),
            (std::vector<std::string>{"/server/info", "/printer/info", "/printer/gcode/help",
                                      "/printer/objects/list", std::string(head) + "&extruder"}));

  // Still no toolhead known: the list is read again, the identity never.
  printer.set("/printer/objects/list", {200, object_list({"extruder", "extruder1"})});
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(),
            (std::vector<std::string>{"/printer/objects/list", std::string(head) + "&extruder&extruder1"}));
  // The list has now been learned, so this poll sends the status query alone.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths().size(), 1u);
}

TEST_F(MoonrakerSessionTest, PrinterConfigIdentity) {
  struct Case {
    Reply config;
    std::string recorded;  // the identity message payload; empty: none recorded
  };
  // 79 letters and a two-byte character make 81 bytes. Cutting at 80 would leave half a character
  // and invalid UTF-8, so the whole character goes and 79 letters remain.
  const std::string wide = std::string(79, 'M') + "\xC3\xA9";  // the 80-byte cut falls inside "é"
  const Case cases[] = {
      // A partial answer counts as read even when the transfer then failed.
      {{206, "# Manufacturer: Creality\n# Model: K1\n", PrusaLinkError::TimedOut},
       R"({"model":"K1","manufacturer":"Creality","identity_evidence":"printer.cfg metadata"})"},
      {{500, "# Manufacturer: Creality\n# Model: K1\n"}, ""},
      {{200, "# Model: " + wide + "\n"},
       R"({"model":")" + std::string(79, 'M') +
           R"(","manufacturer":"","identity_evidence":"printer.cfg metadata"})"},
      {{200, "[printer]\nkinematics: corexy\n"}, ""},
  };
  for (const Case& c : cases) {
    // Must come before the config reply is set, since SetUp puts the default printer.cfg back. It
    // also opens a new trace session, so the lines read below belong to this case.
    SetUp();
    printer.set("/server/files/config/printer.cfg", c.config);
    ASSERT_EQ(poll().error, PrusaLinkError::None);
    const std::vector<std::string> lines = trace();
    std::string recorded;
    for (const std::string& line : lines) {
      if (trace_test::member_of(line, "transport") == R"("discovery")") {
        recorded = trace_test::member_of(line, "payload");
      }
    }
    EXPECT_EQ(recorded, c.recorded) << c.config.body;
    TearDown();
    // Identity is read once per session, so without a new one the next case would not fetch its
    // printer.cfg.
    session = {};
  }
}

TEST_F(MoonrakerSessionTest, MetadataIsFetchedOnlyWhenTheFileChanges) {
  // The space in the file name is encoded while the slash between folder and file stays as it is.
  printer.set("/server/files/metadata?filename=lab/my%20cube.gcode",
              {200, R"({"result":{"estimated_time":3600.9,"layer_count":120}})"});
  printer.set(object_query, {200, status_reply(printing("lab/my cube.gcode"))});
  PrusaLinkPollResult result = poll();
  ASSERT_TRUE(result.sample);
  EXPECT_EQ(printer.take_paths().back(), "/server/files/metadata?filename=lab/my%20cube.gcode");
  EXPECT_EQ(session.file_name, "lab/my cube.gcode");
  EXPECT_EQ(session.estimated_seconds, 3600u);
  EXPECT_EQ(session.total_layers, 120u);
  // The status is parsed again with the metadata just read.
  EXPECT_EQ(result.sample->job.total_layers, 120u);
  EXPECT_TRUE(result.sample->job.remaining_known);
  // 3600 estimated seconds less the 600.5 already printed come out as 3000 whole seconds.
  EXPECT_EQ(result.sample->job.remaining_seconds, 3000u);

  // The file is the same, so the one request is the status query and the remaining time rests on
  // the stored estimate.
  result = poll();
  EXPECT_EQ(printer.take_paths().size(), 1u);
  EXPECT_EQ(result.sample->job.remaining_seconds, 3000u);

  // No file: the metadata is forgotten without a request.
  printer.set(object_query, {200, standby()});
  result = poll();
  ASSERT_TRUE(result.sample);
  EXPECT_EQ(printer.take_paths().size(), 1u);
  EXPECT_EQ(session.estimated_seconds, 0u);
  EXPECT_EQ(session.total_layers, 0u);
  EXPECT_EQ(result.sample->job.total_layers, 0u);

  // A file the printer has no metadata for: asked once, the poll goes on.
  printer.set(object_query, {200, status_reply(printing("other.gcode"))});
  result = poll();
  ASSERT_TRUE(result.sample);
  EXPECT_EQ(printer.take_paths().back(), "/server/files/metadata?filename=other.gcode");
  EXPECT_EQ(session.estimated_seconds, 0u);
  EXPECT_FALSE(result.sample->job.remaining_known);
  // The file name is remembered even though its metadata could not be had, which keeps a failing
  // lookup from being repeated on each poll.
  poll();
  EXPECT_EQ(printer.take_paths().size(), 1u);
}

// Fractions are cut off, so 12.7 becomes 12 and 3.9 becomes 3. Negative numbers become 0, and
// large ones stop at the field's maximum: 70000 layers give 65535. 1e999 is beyond a double and
// still ends at the 32-bit maximum. Wrong types and unreadable bodies give 0 without failing the
// poll.
TEST_F(MoonrakerSessionTest, MetadataValuesAreClamped) {
  struct Case {
    std::string body;
    std::uint32_t seconds;
    std::uint16_t layers;
  };
  const Case cases[] = {
      {R"({"result":{"estimated_time":12.7,"layer_count":3.9}})", 12, 3},
      {R"({"result":{"estimated_time":-5,"layer_count":-1}})", 0, 0},
      {R"({"result":{"estimated_time":1e12,"layer_count":70000}})", 4294967295u, 65535},
      {R"({"result":{"estimated_time":1e999,"layer_count":0}})", 4294967295u, 0},
      {R"({"result":{"estimated_time":"3600","layer_count":null}})", 0, 0},
      {R"({"result":[]})", 0, 0},
      {"not json", 0, 0},
  };
  for (const Case& c : cases) {
    // The cases share one file name, so a session that remembered it would skip the metadata
    // request.
    session = {};
    printer.set("/server/files/metadata?filename=a.gcode", {200, c.body});
    printer.set(object_query, {200, status_reply(printing("a.gcode"))});
    ASSERT_EQ(poll().error, PrusaLinkError::None);
    EXPECT_EQ(session.estimated_seconds, c.seconds) << c.body;
    EXPECT_EQ(session.total_layers, c.layers) << c.body;
  }
}

// A refusal at the first request stops the poll there and leaves the session uninitialised, so the
// next poll starts again at /server/info.
TEST_F(MoonrakerSessionTest, RefusedIntroductionIsAuthRejectedEveryPoll) {
  for (const std::uint32_t status : {401u, 403u}) {
    session = {};
    printer.requests.clear();
    printer.set("/server/info", {status, R"({"error":{"code":401}})"});
    for (int i = 0; i < 2; ++i) {
      const PrusaLinkPollResult result = poll();
      EXPECT_EQ(result.error, PrusaLinkError::AuthRejected);
      EXPECT_FALSE(result.sample);
      EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/server/info"}));
      EXPECT_FALSE(session.initialised);
    }
  }
}

TEST_F(MoonrakerSessionTest, FailedQueryOutcomes) {
  // Gets the introduction out of the way, so that the cases below are decided by the query's reply
  // alone.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  struct Case {
    Reply query;
    PrusaLinkError expected;
  };
  // The order of the checks shows in the mixed rows. A 401 or 403 wins even over a transfer error,
  // then a transfer error or a status other than 200 gives TransportFailed despite a readable
  // body. BadResponse is left for a 200 whose body is empty, unreadable or not from a ready
  // printer.
  const Case cases[] = {
      {{401, "{}"}, PrusaLinkError::AuthRejected},
      {{403, "{}", PrusaLinkError::BadResponse}, PrusaLinkError::AuthRejected},
      {{500, status_reply("")}, PrusaLinkError::TransportFailed},
      {{204, ""}, PrusaLinkError::TransportFailed},
      {{0, "", PrusaLinkError::TransportFailed}, PrusaLinkError::TransportFailed},
      {{200, status_reply(""), PrusaLinkError::BadResponse}, PrusaLinkError::TransportFailed},
      {{200, status_reply("", "startup")}, PrusaLinkError::BadResponse},
      {{200, R"({"result":{"status":[]}})"}, PrusaLinkError::BadResponse},
      {{200, ""}, PrusaLinkError::BadResponse},
      {{200, "<html>"}, PrusaLinkError::BadResponse},
  };
  for (const Case& c : cases) {
    printer.set(object_query, c.query);
    const PrusaLinkPollResult result = poll();
    EXPECT_EQ(result.error, c.expected) << c.query.http_status << " " << c.query.body;
    EXPECT_FALSE(result.sample);
  }
}

TEST_F(MoonrakerSessionTest, PollPastItsDeadlineFailsAndTheNextOneRecovers) {
  // The current time is already too late for the gate in SetUp, so each request of this poll times
  // out.
  const std::uint64_t past = desktop::now_ms();
  const PrusaLinkPollResult late = session.poll(printer, profile, past);
  EXPECT_EQ(late.error, PrusaLinkError::TransportFailed);
  EXPECT_FALSE(late.sample);
  for (const PrusaLinkHttpRequest& request : printer.requests) EXPECT_EQ(request.deadline_ms, past);
  // Nothing was learned, so the object list is asked for again.
  printer.requests.clear();
  // Unlike a refused login, the timeouts do not bring the introduction back: /server/info is not
  // asked again, just the list that is still unknown.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(),
            (std::vector<std::string>{"/printer/objects/list", std::string(head) + "&extruder"}));
}

}  // namespace
