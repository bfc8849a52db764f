/*
 * Drives the client against a scripted HTTP peer that supplies the replies, the log of requests
 * and the clock. A poll asks for the version until the printer is identified, may then fetch the
 * print settings, and reads the status last. Its sample also depends on earlier polls, which is
 * how an idle printer can be reported as having completed or cancelled a print. Tests move
 * printer.now by hand to reach gaps, retries and deadlines.
 */
#include "platform/printers/tinymaker/tinymaker_client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/printers/tinymaker/tinymaker_status.h"
#include "support/scripted_http_peer.h"

namespace {

using scripted_http::Reply;
using tessaline::core::JobKind;
using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::PrinterCondition;
using tessaline::core::ResinStage;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkPollResult;
using tessaline::platform::TinyMakerClient;

constexpr const char* printer_origin = "http://192.168.1.40";
// The delimiter j is needed because the text contains a closing parenthesis followed by a quote,
// which would end a plain raw string early.
constexpr const char* version_body = R"j({"api":"0.1","server":"2.3.1","text":"Prusa SLA (TinyMaker)"})j";

// A status reply: the members of an idle printer, changed, added or (with
// an empty value) left out as `changes` says, in the order given.
using Members = std::vector<std::pair<std::string, std::string>>;
std::string status(const Members& changes = {}) {
  // Values are raw JSON, so a string brings its own quotes: the model here is an empty JSON
  // string, which is still written, unlike an empty value.
  Members members = {{"ok", "true"},          {"stateCode", "9"},    {"state", R"("IDLE")"},
                     {"busy", "false"},       {"paused", "false"},   {"model", R"("")"},
                     {"currentLayer", "0"},   {"totalLayers", "0"},  {"firmwareVersion", R"("2.3.1")"},
                     {"uptimeSecs", "5000"}};
  // Changes are applied in turn to the same list, so a name given twice keeps its later value and
  // is written once. A repeated name would make the client refuse the reply.
  for (const auto& [key, value] : changes) {
    bool replaced = false;
    for (auto& member : members) {
      if (member.first == key) {
        member.second = value;
        replaced = true;
      }
    }
    if (!replaced) members.emplace_back(key, value);
  }
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    // Looks at the text and not at an index, so the comma is right even when the first member, ok,
    // is left out.
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + value;
  }
  return text + "}";
}

// A print of Part.sl1 (100 layers) at layer 25 in the given state code.
Members printing(int code = 1, int layer = 25) {
  return {{"stateCode", std::to_string(code)}, {"busy", "true"}, {"model", R"("Part.sl1")"},
          {"currentLayer", std::to_string(layer)}, {"totalLayers", "100"}, {"runSecs", "600"},
          {"remainingSecs", "1800"}, {"layerHeight", "0.05"}};
}

Members with(Members base, const Members& more) {
  // Appending is enough to override, as status() applies members in order: layerHeight 0.05
  // followed by 0.1 is sent as 0.1.
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

constexpr const char* config_body =
    R"({"ok":true,"locked":true,"layerHeight":0.05,"baseExposure":25.0,"regularExposure":2.5,"baseLayers":5,)"
    R"("transitionLayers":10,"slowLiftDistance":4.0,"fastLiftDistance":2.0,"slowLiftFeedrate":60.0,)"
    R"("fastLiftFeedrate":300.0,"dropBackFeedrate":180.0})";

class TinyMakerClientTest : public ::testing::Test {
 protected:
  // configure() sends nothing, so the first poll of a test asks for the version as well as the
  // status.
  void SetUp() override {
    printer.set("/api/version", Reply{200, version_body});
    printer.set("/api/status", Reply{200, status()});
    ASSERT_TRUE(client.configure(printer_origin, 7, false));
  }

  PrusaLinkPollResult poll(const tessaline::platform::PrusaLinkCancel& cancel = {}) {
    // The deadline is a point in time on the peer's clock, not a duration.
    return client.poll(printer.now + 4500, cancel);
  }
  // The job state of one poll that answers with this status.
  JobState job_of(const std::string& body) {
    printer.set("/api/status", Reply{200, body});
    const PrusaLinkPollResult result = poll();
    EXPECT_EQ(result.error, PrusaLinkError::None) << body;
    // A failed poll has no sample; the default JobState lets the caller go on without reading an
    // empty optional.
    return result.sample ? result.sample->job : JobState{};
  }

  // Must stay declared before the client, which is built from it and its clock. Members are
  // destroyed in reverse order, so the peer outlives the client.
  scripted_http::Peer printer{printer_origin};
  TinyMakerClient client{printer, printer.clock()};
};

TEST(TinyMakerIdentity, OnlyTheFirmwaresOwnVersionReply) {
  EXPECT_TRUE(tessaline::platform::tinymaker_identity(version_body));
  // Each body departs from version_body in one respect. A repeated name is refused even with the
  // same value, and so is text after the closing brace.
  for (const char* body : {
           R"j({"api":"0.1","server":"","text":"Prusa SLA (TinyMaker)"})j",
           R"j({"api":"0.1","text":"Prusa SLA (TinyMaker)"})j",
           R"j({"api":"0.2","server":"2.3.1","text":"Prusa SLA (TinyMaker)"})j",
           R"({"api":"0.1","server":"2.3.1","text":"Prusa SLA"})",
           R"j({"api":"0.1","server":"2.3.1","text":"Prusa SLA (TinyMaker)","api":"0.1"})j",
           R"j({"api":"0.1","server":"2.3.1","text":"Prusa SLA (TinyMaker)"} x)j",
       }) {
    EXPECT_FALSE(tessaline::platform::tinymaker_identity(body)) << body;
  }
}

TEST(TinyMakerConfigure, TakesOnlyPlainLocalOrigins) {
  scripted_http::Peer printer{printer_origin};
  TinyMakerClient client(printer, printer.clock());
  // The secure scheme passes the origin rules but the firmware has no TLS.
  EXPECT_FALSE(client.configure("https://192.168.1.40", 1, false));
  EXPECT_FALSE(client.configure("http://8.8.8.8", 1, false));
  EXPECT_FALSE(client.configure("http://127.0.0.1", 1, false));
  // No origin was accepted, so the poll fails before it sends anything.
  EXPECT_EQ(client.poll(printer.now + 4500, {}).error, PrusaLinkError::InvalidRequest);
  EXPECT_TRUE(printer.requests.empty());
  // Capitals in the scheme, the default port and a trailing slash are accepted spellings of a
  // plain local origin.
  EXPECT_TRUE(client.configure("HTTP://192.168.1.40:80/", 1, false));
}

TEST_F(TinyMakerClientTest, IdentifiesOnceThenReadsTheStatusEachPoll) {
  const PrusaLinkPollResult first = poll();
  ASSERT_EQ(first.error, PrusaLinkError::None);
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(printer.requests.size(), 2u);
  // Both requests share the poll's deadline; the second does not get a new 4500 ms.
  for (const auto& request : printer.requests) {
    EXPECT_TRUE(request.header_name.empty());
    EXPECT_EQ(request.max_bytes, 16384u);
    EXPECT_EQ(request.deadline_ms, printer.now + 4500);
    EXPECT_FALSE(request.range_offset);
  }
  // take_paths() empties the log as it returns it, so the check after the next poll sees that poll
  // alone.
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/version", "/api/status"}));
  EXPECT_EQ(first.sample->printer_id, 7u);
  EXPECT_EQ(first.sample->connection, tessaline::core::ConnectionState::online);
  EXPECT_EQ(first.sample->updated_at_ms, printer.now);
  EXPECT_EQ(first.sample->job.phase, JobPhase::idle);
  EXPECT_EQ(first.sample->job.resin_stage, ResinStage::standby);
  EXPECT_EQ(client.identity().model, "TinyMaker");
  EXPECT_EQ(client.identity().api, "0.1");
  EXPECT_EQ(client.identity().firmware, "2.3.1");

  ASSERT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/status"}));
}

TEST_F(TinyMakerClientTest, VersionRepliesThatAreNotTinyMakersLeaveItUnidentified) {
  // The 404, 503 and gzip rows carry the correct body, so the HTTP status or the content encoding
  // is what is refused. Transport errors are passed on unchanged instead of becoming BadResponse.
  const std::vector<std::pair<Reply, PrusaLinkError>> cases = {
      {Reply{200, R"j({"api":"0.1","server":"","text":"Prusa SLA (TinyMaker)"})j"}, PrusaLinkError::BadResponse},
      {Reply{404, version_body}, PrusaLinkError::BadResponse},
      {Reply{503, version_body}, PrusaLinkError::BadResponse},
      {Reply{200, version_body, PrusaLinkError::None, "gzip"}, PrusaLinkError::BadResponse},
      {Reply{0, "", PrusaLinkError::TransportFailed}, PrusaLinkError::TransportFailed},
      {Reply{0, "", PrusaLinkError::TimedOut}, PrusaLinkError::TimedOut},
  };
  for (const auto& [reply, error] : cases) {
    printer.set("/api/version", reply);
    const PrusaLinkPollResult result = poll();
    EXPECT_EQ(result.error, error) << reply.http_status << " " << reply.body;
    EXPECT_FALSE(result.sample);
    EXPECT_EQ(printer.take_paths(), std::vector<std::string>{"/api/version"}) << "no status without identity";
  }
  EXPECT_TRUE(client.identity().model.empty());
}

TEST_F(TinyMakerClientTest, StatusRepliesThatBreakARuleAreRefused) {
  // Several numbers sit just past a limit: state code 256 does not fit 8 bits, layer 65536 does
  // not fit 16, and the strings have 65 and 129 characters. vatLow and sdJob may be missing, but
  // when present with a wrong type or length they refuse the whole reply.
  const std::vector<std::string> bodies = {
      status({{"totalLayers", "10"}, {"currentLayer", "11"}}),
      status({{"stateCode", "1.5"}}),
      status({{"stateCode", "256"}}),
      status({{"stateCode", "-1"}}),
      status({{"currentLayer", "65536"}, {"totalLayers", "65536"}}),
      status({{"ok", "false"}}),
      status({{"ok", ""}}),
      status({{"paused", ""}}),
      status({{"busy", "1"}}),
      status({{"firmwareVersion", R"("")"}}),
      status({{"firmwareVersion", "\"" + std::string(65, 'v') + "\""}}),
      status({{"model", ""}}),
      status({{"model", "null"}}),
      status({{"vatLow", R"("no")"}}),
      status({{"sdJob", "\"" + std::string(129, 'j') + "\""}}),
      status({{"state", "7"}}),
      status({{"model", R"("a\u0001b")"}}),
      status({{"busy", "false"}}) + R"(,"busy":true})",  // not JSON at all
      R"({"ok":true,"ok":true})",
      "{" + std::string(25, '[') + std::string(25, ']') + "}",
      "[]",
      "",
  };
  // Identifies the printer first, so the polls in the loop depend on the status reply alone.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  for (const std::string& body : bodies) {
    printer.set("/api/status", Reply{200, body});
    const PrusaLinkPollResult result = poll();
    EXPECT_EQ(result.error, PrusaLinkError::BadResponse) << body;
    EXPECT_FALSE(result.sample);
  }
  // The body is valid, so the refusal comes from the HTTP status, and in the next case from the
  // content encoding.
  printer.set("/api/status", Reply{503, status()});
  EXPECT_EQ(poll().error, PrusaLinkError::BadResponse);
  printer.set("/api/status", Reply{200, status(), PrusaLinkError::None, "deflate"});
  EXPECT_EQ(poll().error, PrusaLinkError::BadResponse);
  printer.set("/api/status", Reply{0, "", PrusaLinkError::TransportFailed});
  EXPECT_EQ(poll().error, PrusaLinkError::TransportFailed);
  // Clears the log, so a lone /api/status in the last check proves that the version was not asked
  // for again.
  printer.take_paths();
  // A failed poll keeps the identity.
  printer.set("/api/status", Reply{200, status()});
  EXPECT_EQ(poll().error, PrusaLinkError::None);
  EXPECT_EQ(printer.take_paths(), std::vector<std::string>{"/api/status"});
}

TEST_F(TinyMakerClientTest, NothingIsSentOnceCancelledOrLate) {
  int asked = 0;
  // Answers true the first time it is asked, so the poll has to check for cancellation before its
  // first request.
  EXPECT_EQ(poll([&] { return ++asked > 0; }).error, PrusaLinkError::Cancelled);
  // A deadline equal to the current time counts as passed.
  EXPECT_EQ(client.poll(printer.now, {}).error, PrusaLinkError::TimedOut);
  EXPECT_TRUE(printer.requests.empty());

  // Cancelled, or past the deadline, while the status was on its way.
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  bool cancel = false;
  // Sets the flag while a request is under way. The poll must look at it again after the reply and
  // give Cancelled, not a sample.
  printer.during = [&](const std::string&) { cancel = true; };
  EXPECT_EQ(poll([&] { return cancel; }).error, PrusaLinkError::Cancelled);
  printer.during = {};
  // A request now takes 5000 ms against a deadline 4500 ms ahead, so the reply comes too late to
  // be used.
  printer.ms_per_request = 5000;
  EXPECT_EQ(poll().error, PrusaLinkError::TimedOut);
}

struct JobCase {
  const char* what;
  Members status;
  JobPhase phase;
  ResinStage stage;
  PrinterCondition condition;
};

TEST_F(TinyMakerClientTest, StateCodesAndFlagsGivePhaseStageAndCondition) {
  // Lies between a usable name and the 129 characters that refuse the whole reply: at 40 the
  // member is read as absent, so the print stays visible.
  const std::string forty(40, 'j');
  // The rows fix which input wins. stopping beats paused, and the paused flag beats the stage of
  // the code, except for code 7, which stays preparing. Code 6 pauses without the flag. A low vat
  // changes the condition but not the phase, a named sdJob hides the print, and busy without a
  // model is idle.
  const std::vector<JobCase> cases = {
      {"exposing", printing(1), JobPhase::printing, ResinStage::exposing, PrinterCondition::normal},
      {"homing", printing(0), JobPhase::preparing, ResinStage::homing, PrinterCondition::normal},
      {"lifting", printing(2), JobPhase::printing, ResinStage::lifting, PrinterCondition::normal},
      {"lowering", printing(3), JobPhase::printing, ResinStage::lowering, PrinterCondition::normal},
      {"stopping code", printing(4), JobPhase::printing, ResinStage::stopping, PrinterCondition::normal},
      {"pausing", printing(5), JobPhase::printing, ResinStage::pausing, PrinterCondition::normal},
      {"paused code, paused false", printing(6), JobPhase::paused, ResinStage::paused, PrinterCondition::normal},
      {"preparing stays with paused", with(printing(7), {{"paused", "true"}}), JobPhase::preparing,
       ResinStage::lowering, PrinterCondition::normal},
      {"finishing", printing(8), JobPhase::printing, ResinStage::finishing, PrinterCondition::normal},
      {"attention", printing(10), JobPhase::paused, ResinStage::paused, PrinterCondition::attention},
      {"unknown code", printing(42), JobPhase::unknown, ResinStage::none, PrinterCondition::normal},
      {"paused flag", with(printing(2), {{"paused", "true"}}), JobPhase::paused, ResinStage::paused,
       PrinterCondition::normal},
      {"stopping flag wins", with(printing(1), {{"stopping", "true"}, {"paused", "true"}}), JobPhase::printing,
       ResinStage::stopping, PrinterCondition::normal},
      {"vat low", with(printing(1), {{"vatLow", "true"}}), JobPhase::printing, ResinStage::exposing,
       PrinterCondition::attention},
      {"long sdJob counts as none", with(printing(1), {{"sdJob", "\"" + forty + "\""}}), JobPhase::printing,
       ResinStage::exposing, PrinterCondition::normal},
      {"sdJob named", with(printing(1), {{"sdJob", R"("Other.sl1")"}}), JobPhase::idle,
       ResinStage::transferring_file, PrinterCondition::busy},
      {"receiving", {{"receiving", "true"}}, JobPhase::idle, ResinStage::transferring_file, PrinterCondition::busy},
      {"busy without a model", {{"busy", "true"}, {"totalLayers", "100"}}, JobPhase::idle, ResinStage::standby,
       PrinterCondition::normal},
      {"idle", {}, JobPhase::idle, ResinStage::standby, PrinterCondition::normal},
  };
  ASSERT_EQ(poll().error, PrusaLinkError::None);
  for (const JobCase& c : cases) {
    // Each case starts without a remembered sample.
    printer.now += 30000;
    // The 30 s jump exceeds the 25 s gap that makes the client forget a print. Without it, an idle
    // row after a printing one could read as an ended print.
    const JobState job = job_of(status(c.status));
    EXPECT_EQ(job.phase, c.phase) << c.what;
    EXPECT_EQ(job.resin_stage, c.stage) << c.what;
    EXPECT_EQ(job.condition, c.condition) << c.what;
  }
}

TEST_F(TinyMakerClientTest, APrintCarriesItsFileLayersTimesAndResinValues) {
  const JobState job = job_of(status(with(printing(1), {{"zKnown", "true"}, {"zMm", "1.25"}, {"dryRun", "true"},
                                                        {"vatRemainingMl", "180.5"}, {"vatLow", "false"},
                                                        {"resinUsedMl", "10.5"}, {"phaseTotalMs", "2000"},
                                                        {"phaseElapsedMs", "500"}, {"liveN", "12"},
                                                        {"liveCaptured", "3"}, {"sdRev", "4"}})));
  EXPECT_EQ(job.name, "Part.sl1");
  EXPECT_EQ(job.file_path, "Part.sl1");
  EXPECT_EQ(job.current_layer, 25);
  EXPECT_EQ(job.total_layers, 100);
  EXPECT_TRUE(job.progress_known);
  EXPECT_FLOAT_EQ(job.progress_percent, 25.0f);
  EXPECT_TRUE(job.elapsed_known && job.remaining_known);
  EXPECT_EQ(job.elapsed_seconds, 600u);
  EXPECT_EQ(job.remaining_seconds, 1800u);
  EXPECT_EQ(job.kind, JobKind::calibration);
  EXPECT_TRUE(job.z_known);
  // zKnown speaks for Z alone, so the position as a whole stays unknown.
  EXPECT_FALSE(job.position_known || job.x_known || job.y_known);
  EXPECT_FLOAT_EQ(job.z_mm, 1.25f);
  EXPECT_FLOAT_EQ(job.resin.layer_height_mm.value_or(0), 0.05f);
  EXPECT_FLOAT_EQ(job.vat_remaining_ml.value_or(0), 180.5f);
  // Compares with a set optional: false was sent, which differs from vatLow being absent.
  EXPECT_EQ(job.vat_low, std::optional<bool>(false));
  EXPECT_FLOAT_EQ(job.resin_used_ml.value_or(0), 10.5f);
  ASSERT_TRUE(job.exposure);
  // phaseTotalMs less phaseElapsedMs, 2000 - 500, as of this poll.
  EXPECT_EQ(job.exposure->remaining_ms, 1500u);
  EXPECT_EQ(job.exposure->sampled_at_ms, printer.now);
  EXPECT_TRUE(job.exposure->live);
  ASSERT_TRUE(job.live_capture);
  EXPECT_EQ(job.live_capture->live_total, 12);
  EXPECT_EQ(job.live_capture->live_captured, 3);
  EXPECT_EQ(job.live_capture->sd_revision, 4u);
  // Comes from uptimeSecs, which status() sets to 5000; without that member there is no live
  // capture.
  EXPECT_EQ(job.live_capture->uptime_s, 5000u);
}

TEST_F(TinyMakerClientTest, ExposureAndLiveCaptureOnlyFromConsistentCounters) {
  struct Case {
    Members extra;
    bool exposure;
    std::uint32_t remaining_ms;
    bool live;
  };
  // An elapsed time past the total, 1500 of 1000, gives 0 remaining and does not wrap around the
  // unsigned value. A total of 0, or one above an hour, gives no exposure. Live capture needs a
  // known uptime, no more captured than the total, and a total below 4097; 3 of 3 is fine, and
  // sdRev may be missing.
  const std::vector<Case> cases = {
      {{{"phaseTotalMs", "1000"}, {"phaseElapsedMs", "1500"}}, true, 0, false},
      {{{"phaseTotalMs", "0"}, {"phaseElapsedMs", "0"}}, false, 0, false},
      {{{"phaseTotalMs", "3600001"}, {"phaseElapsedMs", "0"}}, false, 0, false},
      {{{"liveN", "3"}, {"liveCaptured", "4"}}, false, 0, false},
      {{{"liveN", "3"}, {"liveCaptured", "3"}, {"uptimeSecs", ""}}, false, 0, false},
      {{{"liveN", "4097"}, {"liveCaptured", "3"}}, false, 0, false},
      {{{"liveN", "3"}, {"liveCaptured", "3"}}, false, 0, true},
  };
  for (const Case& c : cases) {
    printer.now += 30000;
    const JobState job = job_of(status(with(printing(1), c.extra)));
    EXPECT_EQ(job.exposure.has_value(), c.exposure);
    if (job.exposure) {
      EXPECT_EQ(job.exposure->remaining_ms, c.remaining_ms);
    }
    EXPECT_EQ(job.live_capture.has_value(), c.live);
  }
  // Lifting is not exposing: no exposure however the counters read.
  EXPECT_FALSE(job_of(status(with(printing(2), {{"phaseTotalMs", "1000"}, {"phaseElapsedMs", "10"}}))).exposure);
}

TEST_F(TinyMakerClientTest, AFinishedPrintIsCompletedOnEveryIdlePollThatFollows) {
  job_of(status(printing(1, 99)));
  // Code 8 at layer 100 is the last sight of the print. The idle status has no model and zero
  // layers, so the name, the layers and the verdict below come from what the client remembers.
  job_of(status(printing(8, 100)));
  // Polls twice, because reading the verdict must not use it up.
  for (int i = 0; i < 2; ++i) {
    printer.now += 2000;
    const JobState job = job_of(status());
    EXPECT_EQ(job.phase, JobPhase::completed);
    EXPECT_EQ(job.resin_stage, ResinStage::completed);
    EXPECT_FLOAT_EQ(job.progress_percent, 100.0f);
    EXPECT_EQ(job.current_layer, 100);
    EXPECT_EQ(job.total_layers, 100);
    EXPECT_TRUE(job.remaining_known);
    EXPECT_EQ(job.remaining_seconds, 0u);
    EXPECT_EQ(job.name, "Part.sl1");
    EXPECT_FALSE(job.exposure);
  }
  // A new print replaces it.
  EXPECT_EQ(job_of(status(printing(1, 1))).phase, JobPhase::printing);
}

TEST_F(TinyMakerClientTest, AStoppedPrintIsCancelledNotCompleted) {
  job_of(status(printing(1, 40)));
  // The stopping flag in the last printing sample decides the verdict. Layer 41 of 100 stays as 41
  // percent, while the remaining time drops to 0.
  job_of(status(with(printing(3, 41), {{"stopping", "true"}})));
  printer.now += 2000;
  const JobState job = job_of(status());
  EXPECT_EQ(job.phase, JobPhase::cancelled);
  EXPECT_EQ(job.resin_stage, ResinStage::stopped);
  EXPECT_EQ(job.current_layer, 41);
  EXPECT_FLOAT_EQ(job.progress_percent, 41.0f);
  EXPECT_EQ(job.remaining_seconds, 0u);
  // Still busy after the print: no verdict yet.
  job_of(status(with(printing(3, 41), {{"stopping", "true"}})));
  EXPECT_EQ(job_of(status({{"busy", "true"}})).phase, JobPhase::idle);
}

TEST_F(TinyMakerClientTest, ARestartOrALongGapForgetsThePrint) {
  job_of(status(printing(8, 100)));
  printer.now += 2000;
  // The clock moved 2 s, but the uptime fell from 5000 to 30. A falling uptime marks the restart,
  // so the print is not reported as completed.
  EXPECT_EQ(job_of(status({{"uptimeSecs", "30"}})).phase, JobPhase::idle) << "printer restarted";

  // The uptime goes from 40 to 65, in step with the clock, which rules out a restart and leaves
  // the 25 s gap as the reason for forgetting.
  job_of(status(with(printing(8, 100), {{"uptimeSecs", "40"}})));
  printer.now += 25000;
  EXPECT_EQ(job_of(status({{"uptimeSecs", "65"}})).phase, JobPhase::idle) << "25 s since the last status";
}

TEST_F(TinyMakerClientTest, PrintSettingsAreAskedWhileAPrintRunsAndKeptForIt) {
  printer.set("/api/config", Reply{503, ""});
  // A poll asks for settings before it reads the status, so in this first one the client cannot
  // yet know that a print is running.
  job_of(status(printing(1, 10)));
  printer.take_paths();

  // The poll after the first printing sample asks; a failure waits 30 s.
  job_of(status(printing(1, 11)));
  // Copied before take_paths() empties the log. The log was cleared after the last poll, so the
  // front entry is the settings request.
  const auto config_request = printer.requests.front();
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/config", "/api/status"}));
  // The settings get 1500 ms of the poll's 4500, so a slow answer still leaves time for the
  // status.
  EXPECT_EQ(config_request.deadline_ms, printer.now + 1500);
  EXPECT_EQ(config_request.max_bytes, 16384u);
  // A good reply is ready from here on, yet it is not fetched after 15 s, but after 30.
  printer.set("/api/config", Reply{200, config_body});
  printer.now += 15000;
  job_of(status(printing(1, 12)));
  EXPECT_EQ(printer.take_paths(), std::vector<std::string>{"/api/status"});
  printer.now += 15000;
  // Settings fetched in this poll already apply to its own sample, since they are read before the
  // status.
  JobState job = job_of(status(printing(1, 13)));
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/config", "/api/status"}));

  const tessaline::core::ResinPrintSettings& resin = job.resin;
  EXPECT_FLOAT_EQ(resin.bottom_exposure_s.value_or(0), 25.0f);
  EXPECT_FLOAT_EQ(resin.normal_exposure_s.value_or(0), 2.5f);
  EXPECT_EQ(resin.bottom_layers, std::optional<std::uint16_t>(5));
  EXPECT_EQ(resin.transition_layers, std::optional<std::uint16_t>(10));
  // The configuration has one set of motion values, used for both kinds of layer. The lift is slow
  // then fast, 4 and 2 mm; the drop back is a single move over their sum, 6 mm, so its second
  // stage is unset. Feedrates are per minute: 60 / 60 = 1, 300 / 60 = 5 and 180 / 60 = 3 mm/s.
  for (const tessaline::core::ResinLayerSettings* layer : {&resin.bottom, &resin.normal}) {
    EXPECT_FLOAT_EQ(layer->lift_mm[0].value_or(0), 4.0f);
    EXPECT_FLOAT_EQ(layer->lift_mm[1].value_or(0), 2.0f);
    EXPECT_FLOAT_EQ(layer->retract_mm[0].value_or(0), 6.0f);
    EXPECT_FALSE(layer->retract_mm[1]);
    EXPECT_FLOAT_EQ(layer->lift_mm_s[0].value_or(0), 1.0f);
    EXPECT_FLOAT_EQ(layer->lift_mm_s[1].value_or(0), 5.0f);
    EXPECT_FLOAT_EQ(layer->retract_mm_s[0].value_or(0), 3.0f);
    EXPECT_FALSE(layer->retract_mm_s[1]);
  }

  // Held for the rest of the print, applied while the layer height agrees.
  job = job_of(status(printing(1, 14)));
  EXPECT_EQ(printer.take_paths(), std::vector<std::string>{"/api/status"});
  EXPECT_TRUE(job.resin.bottom_exposure_s);
  // 0.1 disagrees with the 0.05 of the configuration, so the settings are withheld but not
  // discarded: they return with layer 16, whose height is 0.05 again.
  job = job_of(status(with(printing(1, 15), {{"layerHeight", "0.1"}})));
  EXPECT_FALSE(job.resin.bottom_exposure_s);
  EXPECT_FLOAT_EQ(job.resin.layer_height_mm.value_or(0), 0.1f);
  EXPECT_TRUE(job_of(status(printing(1, 16))).resin.bottom_exposure_s);
  printer.take_paths();

  // Another print, or none, forgets them: asked again at once.
  printer.set("/api/config", Reply{200, R"({"ok":true,"locked":false,"layerHeight":0.05})"});
  // The new print shows up in the status of this poll, after the point where settings are asked
  // for. The request therefore comes in the next poll, and the path list below covers both.
  job = job_of(status(with(printing(1, 1), {{"model", R"("Other.sl1")"}})));
  EXPECT_FALSE(job.resin.bottom_exposure_s);
  job_of(status(with(printing(1, 2), {{"model", R"("Other.sl1")"}})));
  EXPECT_EQ(printer.take_paths(), (std::vector<std::string>{"/api/status", "/api/config", "/api/status"}));
}

TEST(TinyMakerPrintSettings, OnlyALockedCompleteConfiguration) {
  // Works on a raw pointer, so root has to hold the parsed document until the conversion is done.
  // Text that does not parse gives no settings.
  const auto settings_of = [](const std::string& body) {
    const auto root = tessaline::platform::parse_tinymaker_reply(body);
    return root ? tessaline::platform::tinymaker_print_settings(root.get()) : std::nullopt;
  };
  // Leaves out layerHeight, so a case can append its own without repeating a name.
  const std::string base = R"("ok":true,"locked":true,"baseExposure":25,"regularExposure":2.5,"baseLayers":5,)"
                           R"("transitionLayers":10)";
  EXPECT_TRUE(settings_of("{" + base + R"(,"layerHeight":0.05})"));
  EXPECT_TRUE(settings_of("{" + base + R"(,"layerHeight":1})"));
  // The height must be a number above 0 and at most 1: 1 passed just before, 1.01 does not, and a
  // number in quotes is no number.
  for (const char* height : {"0", "1.01", "-0.05", "\"0.05\""}) {
    EXPECT_FALSE(settings_of("{" + base + R"(,"layerHeight":)" + height + "}")) << height;
  }
  // Complete and in range, so the missing lock is the reason for the refusal.
  EXPECT_FALSE(settings_of(R"({"ok":true,"locked":false,"layerHeight":0.05,"baseExposure":25,)"
                           R"("regularExposure":2.5,"baseLayers":5,"transitionLayers":10})"));
  // 3601 s is just over an hour. One required value out of range drops the whole configuration,
  // not that value alone.
  EXPECT_FALSE(settings_of(R"({"ok":true,"locked":true,"layerHeight":0.05,"baseExposure":3601,)"
                           R"("regularExposure":2.5,"baseLayers":5,"transitionLayers":10})"));
  // A layer count has to be whole; 5.5 is refused and not rounded.
  EXPECT_FALSE(settings_of(R"({"ok":true,"locked":true,"layerHeight":0.05,"baseExposure":25,)"
                           R"("regularExposure":2.5,"baseLayers":5.5,"transitionLayers":10})"));
  // Motion values are optional one by one.
  const auto partial = settings_of("{" + base + R"(,"layerHeight":0.05,"slowLiftDistance":4})");
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->normal.lift_mm[0]);
  EXPECT_FALSE(partial->normal.lift_mm[1]);
  // The retract distance is the sum of both lift distances, so there is none while the fast one is
  // missing.
  EXPECT_FALSE(partial->normal.retract_mm[0]);
  EXPECT_FALSE(partial->normal.lift_mm_s[0]);
}

}  // namespace
