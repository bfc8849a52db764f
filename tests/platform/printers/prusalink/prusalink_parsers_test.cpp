/*
 * Checks how JSON replies from a printer become a status sample, for the v1 interface and for the
 * older one with separate printer and job replies. Most tests take a complete sample body and swap
 * one fragment, so a changed result can be traced to that fragment. In the v1 flow a status reply
 * creates the sample, and a later job reply adds name, path and thumbnail to it if the job ids
 * match. Errors fall into two kinds: a malformed structure refuses the reply, while an unusable
 * reading merely leaves that value unknown.
 */
#include "platform/printers/prusalink/prusalink_parsers.h"

#include <gtest/gtest.h>

#include <string>

using tessaline::core::JobPhase;
using tessaline::core::PrinterCondition;
using namespace tessaline::platform;

namespace {

// The base body for most v1 tests. The replacements match its exact text and take the first
// occurrence, so reordering fields or changing numbers can make a test alter a different field.
const std::string v1_status =
    R"({"job":{"id":42,"progress":37.5,"time_remaining":600,"time_printing":1200},)"
    R"("printer":{"state":"PRINTING","temp_nozzle":214.9,"target_nozzle":215,"temp_bed":59.8,)"
    R"("target_bed":60,"axis_x":10.5,"axis_y":-2,"axis_z":0.4,"speed":100,"flow":95}})";

const std::string v1_job =
    R"({"id":42,"state":"PRINTING","file":{"name":"BENCHY~1.BGC","display_name":"prints/benchy.bgcode",)"
    R"("path":"/usb/prints/BENCHY~1.BGC","refs":{"thumbnail":"/thumb/l/usb/prints/BENCHY~1.BGC"}}})";

const std::string legacy_printer =
    R"({"state":{"text":"Printing","flags":{"printing":true,"paused":false,"operational":true,)"
    R"("ready":false,"error":false}},"temperature":{"tool0":{"actual":200.1,"target":200},)"
    R"("bed":{"actual":55,"target":55}},"telemetry":{"axis_x":1,"axis_y":2,"z-height":3.2,)"
    R"("print-speed":120}})";

// Completion is a fraction here, unlike the percentage in the v1 reply, and flow_factor sits
// inside progress.
const std::string legacy_job =
    R"({"job":{"file":{"name":"cube.gcode","display":"Cube.gcode","path":"/local/cube.gcode"}},)"
    R"("progress":{"completion":0.25,"printTime":300,"printTimeLeft":900,"flow_factor":100}})";

// Replaces the first match. A missing fragment is reported as a failure and the text comes back
// unchanged, so a stale pattern cannot pass unnoticed. EXPECT is used because ASSERT cannot return
// from a function that yields a value.
std::string with(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The fixed printer id 7 and time 1234 are what the full sample test expects to find in the
// result.
std::optional<PrusaLinkSample> v1(const std::string& body) { return parse_prusalink_v1_status(body, 7, 1234); }

}  // namespace

TEST(PrusaLinkIdentityParse, NamesAndModel) {
  struct Case {
    const char* body;
    bool ok;
    const char* model;
  };
  // The printer field decides the model ahead of the text: MINI with printer 1.4.0 gives MK4, and
  // MINI counts only when that field is absent. A bare PrusaLink is accepted with an empty model,
  // but an unfamiliar suffix, a missing server or a control character refuses the reply.
  const Case cases[] = {
      {R"({"text":"PrusaLink 0.7.2","api":"2.0.0","server":"2.1.2","firmware":"5.1.0","printer":"1.4.0"})",
       true, "MK4"},
      {R"({"text":"PrusaLink MINI","api":"2.0.0","server":"2.1.2","printer":"1.4.0"})", true, "MK4"},
      {R"({"text":"PrusaLink MINI","api":"2.0.0","server":"2.1.2"})", true, "MINI"},
      {R"({"text":"PrusaLink","api":"2.0.0","server":"2.1.2"})", true, ""},
      {R"({"text":"PrusaLink X","api":"2.0.0","server":"2.1.2"})", false, ""},
      {R"({"text":"PrusaLink0.7","api":"2.0.0","server":"2.1.2"})", false, ""},
      {R"({"text":"prusalink","api":"2.0.0","server":"2.1.2"})", false, ""},
      {R"({"text":"PrusaLink","api":"2.0.0"})", false, ""},
      {R"({"text":"PrusaLink","api":"2.0.0","server":"a\u0001"})", false, ""},
  };
  for (const Case& c : cases) {
    const auto id = parse_prusalink_identity(c.body);
    ASSERT_EQ(id.has_value(), c.ok) << c.body;
    if (id) {
      EXPECT_EQ(id->model, c.model) << c.body;
    }
  }
  // The loop's ASSERT has already ended the test if this body failed to parse, so the result can
  // be read without another check.
  const auto id = parse_prusalink_identity(cases[0].body);
  EXPECT_EQ(id->api, "2.0.0");
  EXPECT_EQ(id->server, "2.1.2");
  EXPECT_EQ(id->firmware, "5.1.0");

  // Long texts are cut at 128 bytes on a character boundary, not refused.
  const auto cut = parse_prusalink_identity(R"({"text":"PrusaLink","api":"2","server":")" +
                                            std::string(127, 's') + "\xc3\xa9" + R"("})");
  ASSERT_TRUE(cut);
  // The text has 127 + 2 = 129 bytes. A cut at 128 would split the two-byte character, so that
  // character is dropped whole and 127 bytes remain.
  EXPECT_EQ(cut->server, std::string(127, 's'));
}

TEST(PrusaLinkV1Status, FullSample) {
  const auto s = v1(v1_status);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->printer_id, 7u);
  EXPECT_EQ(s->updated_at_ms, 1234u);
  EXPECT_EQ(s->connection, tessaline::core::ConnectionState::online);
  EXPECT_EQ(s->job_id, 42u);
  // The status reply says nothing about a file; the thumbnail becomes available once a job reply
  // has been applied.
  EXPECT_FALSE(s->thumbnail_available);
  const auto& j = s->job;
  EXPECT_TRUE(j.available);
  EXPECT_EQ(j.phase, JobPhase::printing);
  EXPECT_EQ(j.condition, PrinterCondition::normal);
  EXPECT_TRUE(j.nozzle_current_known && j.nozzle_target_known && j.bed_current_known && j.bed_target_known);
  EXPECT_FLOAT_EQ(j.nozzle_current_c, 214.9f);
  EXPECT_FLOAT_EQ(j.bed_target_c, 60.0f);
  EXPECT_TRUE(j.position_known);
  EXPECT_FLOAT_EQ(j.y_mm, -2.0f);
  EXPECT_TRUE(j.speed_known && j.flow_known);
  EXPECT_FLOAT_EQ(j.flow_percent, 95.0f);
  EXPECT_TRUE(j.progress_known);
  EXPECT_FLOAT_EQ(j.progress_percent, 37.5f);
  EXPECT_TRUE(j.elapsed_known && j.remaining_known);
  EXPECT_EQ(j.elapsed_seconds, 1200u);
  EXPECT_EQ(j.remaining_seconds, 600u);
}

TEST(PrusaLinkV1Status, StatesAndJobs) {
  // ATTENTION says nothing about printing by itself. With a job present the phase is paused, and
  // without one, as in the next case, it stays unknown; the condition is attention both times.
  auto attention = v1(with(v1_status, "\"PRINTING\"", "\"ATTENTION\""));
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->job.phase, JobPhase::paused);
  EXPECT_EQ(attention->job.condition, PrinterCondition::attention);

  attention = v1(R"({"printer":{"state":"ATTENTION"}})");
  ASSERT_TRUE(attention);
  EXPECT_EQ(attention->job.phase, JobPhase::unknown);
  EXPECT_EQ(attention->job.condition, PrinterCondition::attention);

  // The job object starts at offset 7, and its closing brace is where the first "}," is found, so
  // the length is that position minus 6. A null job counts as no job, and progress is then unknown
  // although the state still says PRINTING.
  const auto null_job = v1(with(v1_status, v1_status.substr(7, v1_status.find("},") - 6), "null"));
  ASSERT_TRUE(null_job);
  EXPECT_FALSE(null_job->job_id);
  EXPECT_FALSE(null_job->job.progress_known);

  struct Case {
    const char* state;
    JobPhase phase;
    PrinterCondition condition;
  };
  // Phase and condition are set separately, so READY is an idle phase with a ready condition, and
  // BUSY or ERROR leaves the phase unknown. Matching is case-sensitive: lower-case printing is
  // accepted as a string but names no known state.
  const Case states[] = {
      {"IDLE", JobPhase::idle, PrinterCondition::normal},
      {"READY", JobPhase::idle, PrinterCondition::ready},
      {"BUSY", JobPhase::unknown, PrinterCondition::busy},
      {"PAUSED", JobPhase::paused, PrinterCondition::normal},
      {"FINISHED", JobPhase::completed, PrinterCondition::normal},
      {"STOPPED", JobPhase::cancelled, PrinterCondition::normal},
      {"ERROR", JobPhase::unknown, PrinterCondition::error},
      {"printing", JobPhase::unknown, PrinterCondition::unknown},
  };
  for (const Case& c : states) {
    const auto s = v1(with(v1_status, "PRINTING", c.state));
    ASSERT_TRUE(s) << c.state;
    EXPECT_EQ(s->job.phase, c.phase) << c.state;
    EXPECT_EQ(s->job.condition, c.condition) << c.state;
  }
  // Idle printers carry no progress even when the reply holds some.
  EXPECT_FALSE(v1(with(v1_status, "PRINTING", "IDLE"))->job.progress_known);

  // A state longer than 64 bytes is cut and so names no known state.
  const auto long_state = v1(with(v1_status, "\"PRINTING\"", "\"PRINTING" + std::string(60, 'X') + "\""));
  ASSERT_TRUE(long_state);
  EXPECT_EQ(long_state->job.condition, PrinterCondition::unknown);

  // An unfamiliar state is tolerated, but an empty or non-string one is not. A job id that is
  // fractional, negative or quoted refuses the whole reply, as the id later decides which job
  // details may be applied.
  const std::string refused[] = {
      with(v1_status, "\"PRINTING\"", "\"\""),
      with(v1_status, "\"state\":\"PRINTING\"", "\"state\":3"),
      with(v1_status, "\"id\":42", "\"id\":1.5"),
      with(v1_status, "\"id\":42", "\"id\":-1"),
      with(v1_status, "\"id\":42", "\"id\":\"42\""),
      R"({"job":5,"printer":{"state":"IDLE"}})",
      R"({"printer":[{"state":"IDLE"}]})",
  };
  for (const std::string& body : refused) EXPECT_FALSE(v1(body)) << body;
}

TEST(PrusaLinkV1Status, ValuesOutOfRangeAreUnknownNotFatal) {
  // 650 degrees is beyond the accepted nozzle range, so that reading alone becomes unknown. With
  // axis_z removed, x and y stay known one by one, while position_known needs the three axes
  // together.
  auto s = v1(with(with(v1_status, "214.9", "650"), ",\"axis_z\":0.4", ""));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->job.nozzle_current_known);
  EXPECT_TRUE(s->job.x_known && s->job.y_known);
  EXPECT_FALSE(s->job.z_known || s->job.position_known);

  // Three different faults in one body: a percentage above 100, a number sent as a string and
  // fractional seconds. Elapsed time was not touched and must survive.
  s = v1(with(with(with(v1_status, "37.5", "101"), "\"speed\":100", "\"speed\":\"100\""), "600,", "6.5,"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->job.progress_known);
  EXPECT_FALSE(s->job.speed_known);
  EXPECT_FALSE(s->job.remaining_known);
  EXPECT_TRUE(s->job.elapsed_known);
}

TEST(PrusaLinkV1Job, AppliesDetailsOfTheSameJobOnly) {
  auto s = v1(v1_status);
  ASSERT_TRUE(s);
  // The display name loses its directory, prints/benchy.bgcode becoming benchy.bgcode, while the
  // path is kept as sent.
  ASSERT_TRUE(apply_prusalink_v1_job(v1_job, *s));
  EXPECT_EQ(s->job.name, "benchy.bgcode");
  EXPECT_EQ(s->job.file_path, "/usb/prints/BENCHY~1.BGC");
  EXPECT_EQ(s->thumbnail_ref, "/thumb/l/usb/prints/BENCHY~1.BGC");
  EXPECT_TRUE(s->thumbnail_available);

  auto other = v1(v1_status);
  // Details of job 43 must not land on a sample of job 42, for instance when the printer started
  // another job between the two requests. The sample keeps its empty name and stays without a
  // thumbnail.
  EXPECT_FALSE(apply_prusalink_v1_job(with(v1_job, "\"id\":42", "\"id\":43"), *other));
  EXPECT_EQ(other->job.name, "");
  EXPECT_FALSE(other->thumbnail_available);
  EXPECT_FALSE(apply_prusalink_v1_job(with(v1_job, "\"file\":{", "\"f\":{"), *other));

  auto no_job = v1(R"({"printer":{"state":"PRINTING"}})");
  // A sample without a job id must not match id 0, so a missing id is not the same as zero.
  EXPECT_FALSE(apply_prusalink_v1_job(with(v1_job, "\"id\":42", "\"id\":0"), *no_job));

  // Without display name and name the last element of the path serves.
  auto path_only = v1(v1_status);
  ASSERT_TRUE(apply_prusalink_v1_job(
      R"({"id":42,"file":{"display_name":"","path":"/usb/a/b.gcode","refs":{"thumbnail":7}}})", *path_only));
  EXPECT_EQ(path_only->job.name, "b.gcode");
  EXPECT_EQ(path_only->thumbnail_ref, "");
  // The thumbnail reference is a number and is dropped, yet a thumbnail still counts as available;
  // callers cannot take that flag as proof of a non-empty reference.
  EXPECT_TRUE(path_only->thumbnail_available);
}

TEST(PrusaLinkLegacyStatus, FullSample) {
  const auto s = parse_prusalink_legacy_status(legacy_printer, legacy_job, 3, 99);
  ASSERT_TRUE(s);
  // The older replies carry no job id, so samples from them cannot be matched with a v1 job reply.
  EXPECT_FALSE(s->job_id);
  const auto& j = s->job;
  EXPECT_EQ(j.phase, JobPhase::printing);
  EXPECT_FLOAT_EQ(j.nozzle_current_c, 200.1f);
  EXPECT_TRUE(j.bed_target_known);
  EXPECT_TRUE(j.position_known);
  EXPECT_FLOAT_EQ(j.z_mm, 3.2f);  // z-height stands in for axis_z
  EXPECT_FLOAT_EQ(j.speed_percent, 120.0f);
  // 0.25 is scaled by 100 to give the same percentage unit as in v1 samples.
  EXPECT_FLOAT_EQ(j.progress_percent, 25.0f);
  EXPECT_EQ(j.remaining_seconds, 900u);
  EXPECT_TRUE(j.flow_known);
  EXPECT_EQ(j.name, "Cube.gcode");
  EXPECT_EQ(j.file_path, "/local/cube.gcode");

  // The added link_state takes precedence over the printing flag for the condition, while that
  // flag still shows that a job exists.
  const auto linked = parse_prusalink_legacy_status(
      with(legacy_printer, "\"flags\":{", "\"flags\":{\"link_state\":\"ATTENTION\","), legacy_job, 3, 99);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->job.phase, JobPhase::paused);  // printing flag: a job is held
  EXPECT_EQ(linked->job.condition, PrinterCondition::attention);
}

TEST(PrusaLinkLegacyStatus, FlagRules) {
  // Sends nothing but flags in the printer reply and keeps the job reply constant, so the result
  // depends on the flags alone.
  auto parse_flags = [](const std::string& flags) {
    return parse_prusalink_legacy_status(R"({"state":{"flags":)" + flags + "}}", legacy_job, 1, 1);
  };
  // Flags that are present but false still make a valid reply; it just describes no known state.
  const auto unknown = parse_flags(R"({"printing":false,"operational":false})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->job.phase, JobPhase::unknown);
  EXPECT_EQ(unknown->job.condition, PrinterCondition::unknown);

  // Several flags can be true at once, so their order of precedence matters: error wins over ready
  // here, and paused over printing below.
  EXPECT_EQ(parse_flags(R"({"ready":true,"error":true})")->job.condition, PrinterCondition::error);
  EXPECT_EQ(parse_flags(R"({"ready":true})")->job.phase, JobPhase::idle);
  EXPECT_EQ(parse_flags(R"({"cancelling":true})")->job.phase, JobPhase::cancelled);
  EXPECT_EQ(parse_flags(R"({"paused":true,"printing":true})")->job.phase, JobPhase::paused);

  // A false ready flag alone is too little to accept the reply. Wrong types also refuse it, so the
  // string "false" is never read as a boolean, even beside a usable printing flag.
  EXPECT_FALSE(parse_flags(R"({"ready":false})"));
  EXPECT_FALSE(parse_flags(R"({"paused":"false","printing":true})"));
  EXPECT_FALSE(parse_flags(R"({"link_state":"","printing":true})"));
  EXPECT_FALSE(parse_flags(R"({})"));
  EXPECT_FALSE(parse_flags(R"([])"));
  // Both replies must be usable: an empty job with null progress, or an empty body, refuses the
  // sample although the printer reply is good.
  EXPECT_FALSE(parse_prusalink_legacy_status(legacy_printer, R"({"job":{},"progress":null})", 1, 1));
  EXPECT_FALSE(parse_prusalink_legacy_status(legacy_printer, "", 1, 1));
}

TEST(PrusaLinkParsers, StrictFrontEndRefusesHostileBodies) {
  const std::string ok = R"({"printer":{"state":"IDLE"}})";
  ASSERT_TRUE(v1(ok));
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Dropping the first brace of the good body lets extra members be placed in front of it. The
  // root object counts as a level, so 15 arrays reach 16 levels and the 16 arrays in the refused
  // list reach 17.
  ASSERT_TRUE(v1(R"({"x":)" + arrays(15) + "," + ok.substr(1)));  // 16 levels
  std::string wide = "{";
  for (int i = 0; i < 2045; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
  ASSERT_TRUE(v1(wide + ok.substr(1)));  // root, 2045 numbers, printer, state: 2048 nodes

  // The first two entries go one past the depth and node limits. The body with a NUL is built with
  // an explicit length of 29, because the 28 visible characters would otherwise end the string. An
  // overlong state is normally cut, so the last entry is refused for its total size of more than
  // 32768 bytes.
  const std::string refused[] = {
      R"({"x":)" + arrays(16) + "," + ok.substr(1),
      wide + "\"extra\":0," + ok.substr(1),
      R"({"printer":{"state":"IDLE","state":"IDLE"}})",
      R"({"printer":{"state":"IDLE"},"printer":{"state":"IDLE"}})",
      std::string("{\"printer\":{\"state\":\"IDLE\"}}\0", 29),
      R"({"n":01,)" + ok.substr(1),
      ok + ",",
      ok + " x",
      "{\"x\":\"\xc0\xaf\"," + ok.substr(1),
      "{\"x\":1}\xff",
      R"({"x":"\u0000",)" + ok.substr(1),
      "{\"printer\":{\"state\":\"" + std::string(32768, 'I') + "\"}}",
  };
  // Shows just the first 80 bytes on failure, as some of these bodies run to many kilobytes.
  for (const std::string& body : refused) EXPECT_FALSE(v1(body)) << body.substr(0, 80);
}
