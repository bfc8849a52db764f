// The Bambu report parser fed small report fixtures, each against the
// snapshot (and job tracking) the previous report left: status, job
// tracking, activity, progress, temperatures, health codes and the light.
#include "platform/printers/bambu/bambu_report_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/decimal_comma_locale.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::JobKind;
using tessaline::core::JobPhase;
using tessaline::core::PrinterActivity;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::BambuJobTracking;
using tessaline::platform::BambuReportParseResult;
using tessaline::platform::parse_bambu_report;

// Given to the parser on each call in this file and expected back in the snapshot, together with
// the time below.
constexpr std::uint32_t printer_id = 7;
constexpr std::uint64_t now = 5000;

// The parser keeps nothing between calls, so what it should remember is passed in. The defaults
// stand for a first report: a fresh snapshot and no job counted yet.
BambuReportParseResult parse(const std::string& report, const PrinterSnapshot& previous = {},
                             const BambuJobTracking& tracking = {}) {
  return parse_bambu_report(report, previous, tracking, printer_id, now);
}

// Adds the print object around a member list. Reports about the printer's identity use an info
// object instead and are written out in full.
std::string print(const std::string& members) { return R"({"print":{)" + members + "}}"; }

// The state after an accepted status report. Tests start from it when a partial report should
// count as status, which for members such as hms or ams needs a printer that was already online.
PrinterSnapshot online() {
  PrinterSnapshot snapshot;
  snapshot.printer_id = printer_id;
  snapshot.connection = ConnectionState::online;
  snapshot.job.available = true;
  return snapshot;
}

// Feeds reports one after the other, as a session does.
struct Session {
  PrinterSnapshot snapshot = online();
  BambuJobTracking tracking;
  // Both the snapshot and the tracking must be carried to the next report. Without the tracking,
  // the sequence and the wait for a start would be lost, and one job could be counted twice.
  BambuReportParseResult feed(const std::string& report) {
    BambuReportParseResult result = parse_bambu_report(report, snapshot, tracking, printer_id, now);
    snapshot = result.snapshot;
    tracking = result.tracking;
    return result;
  }
};

TEST(BambuReportParser, StatusReportBringsThePrinterOnline) {
  const BambuReportParseResult result = parse(print(R"("gcode_state":"RUNNING")"));
  EXPECT_TRUE(result.parsed);
  EXPECT_TRUE(result.status_seen);
  // A state alone says nothing about which job it is, so it brings the printer online without
  // counting as job data.
  EXPECT_FALSE(result.job_seen);
  EXPECT_EQ(result.snapshot.printer_id, printer_id);
  EXPECT_EQ(result.snapshot.connection, ConnectionState::online);
  EXPECT_EQ(result.snapshot.updated_at_ms, now);
  EXPECT_TRUE(result.snapshot.job.available);
  EXPECT_EQ(result.snapshot.job.phase, JobPhase::printing);
  EXPECT_EQ(result.snapshot.message, "Printing") << "the phase replaces \"Connected\"";
  // The percentage is status but brings no phase, so the general connection text stays.
  EXPECT_EQ(parse(print(R"("mc_percent":5)")).snapshot.message, "Connected");
}

TEST(BambuReportParser, WhatCountsAsStatusDependsOnTheKeysAndThePreviousConnection) {
  // Progress and device members count as status even from a printer not yet online, and for the
  // device the key is enough, since null will do. The lists, the stage and the diameter are tested
  // with the printer online before; hms also shows the refusal without that. A diameter of 2.5 is
  // not a usable value, so its key alone does not count, and neither does a job name.
  const struct {
    const char* members;
    bool online_before;
    bool status;
  } cases[] = {
      {R"("mc_percent":5)", false, true},
      {R"("device":null)", false, true},
      {R"("hms":[])", false, false},
      {R"("hms":[])", true, true},
      {R"("ams":{})", true, true},
      {R"("lights_report":[])", true, true},
      {R"("stg_cur":1)", true, true},
      {R"("nozzle_diameter":"0.4")", true, true},
      {R"("nozzle_diameter":"2.5")", true, false},
      {R"("subtask_name":"x")", true, false},
  };
  for (const auto& c : cases) {
    PrinterSnapshot previous = c.online_before ? online() : PrinterSnapshot{};
    // Gives the empty hms list something to clear.
    previous.job.warning_codes = {1};
    const BambuReportParseResult result = parse(print(c.members), previous);
    EXPECT_EQ(result.status_seen, c.status) << c.members << (c.online_before ? " online" : "");
  }
  // Partial reports that are not status still change what they carry.
  PrinterSnapshot previous;
  previous.job.warning_codes = {0x0300010000010007};
  // Being status and being applied are separate: the codes are cleared although the report does
  // not bring the printer online.
  const BambuReportParseResult result = parse(print(R"("hms":[])"), previous);
  EXPECT_TRUE(result.snapshot.job.warning_codes.empty());
  EXPECT_EQ(result.snapshot.connection, ConnectionState::stopped);
}

TEST(BambuReportParser, IdentityComesFromInfoPreferringTheFirmwareModule) {
  PrinterSnapshot previous = online();
  previous.job.name = "kept";
  // The ota module stands between two others that also have a product name, so taking either the
  // first or the last would give the wrong text.
  const BambuReportParseResult result = parse(
      R"({"info":{"command":"get_version","module":[{"name":"ams/0","product_name":"AMS"},)"
      R"({"name":"ota","product_name":"Bambu Lab P1S"},{"name":"mc","product_name":"later"}]}})",
      previous);
  EXPECT_TRUE(result.identity_seen);
  EXPECT_TRUE(result.parsed);
  EXPECT_FALSE(result.status_seen);
  EXPECT_EQ(result.product_name, "Bambu Lab P1S");
  // An identity report carries no print object and must leave the running job as it was.
  EXPECT_EQ(result.snapshot.job.name, "kept");
  EXPECT_EQ(result.snapshot.printer_id, printer_id);

  EXPECT_EQ(parse(R"({"info":{"product_name":"X1 Carbon"}})").product_name, "X1 Carbon");
  EXPECT_EQ(parse(R"({"info":{"project_name":"A1"}})").product_name, "A1");
  // The identity counts as seen through the member's presence alone; a number in its place yields
  // no module to read a name from.
  EXPECT_TRUE(parse(R"({"info":{"module":5}})").identity_seen) << "a module member of any type";
  EXPECT_FALSE(parse(R"({"info":{"other":1}})").parsed);
}

TEST(BambuReportParser, ReportsThatAreNotObjectsGiveNothing) {
  // The array and the quoted text are valid JSON but not objects. The object followed by more text
  // shows that the whole input has to be consumed, not just a valid beginning.
  for (const char* text : {"", "[1,2]", "{\"print\":", "not json", "{\"print\":{}} trailing", "\"text\""}) {
    const BambuReportParseResult result = parse(text, online());
    EXPECT_FALSE(result.parsed || result.status_seen || result.job_seen || result.identity_seen) << text;
  }
  std::string deep = R"({"print":)";
  for (int i = 0; i < 40; ++i) deep += R"({"a":)";
  // One outer and 40 inner objects need 41 closing braces, so the text is well formed and only its
  // depth can be the reason for refusal.
  deep += "1" + std::string(41, '}');
  EXPECT_FALSE(parse(deep).parsed) << "nesting far beyond any report";
  // Also well formed: a single name of 100000 characters, which leaves the size as the only reason
  // to refuse it.
  const std::string huge = print(R"("subtask_name":")" + std::string(100000, 'a') + "\"");
  EXPECT_FALSE(parse(huge).parsed) << "larger than any report";
}

TEST(BambuReportParser, NewJobsAreCountedOnceEach) {
  Session session;
  // Sets up a finished job A. The sequence is then read rather than assumed, so the checks below
  // measure only the jobs that follow.
  session.feed(print(R"("gcode_state":"FINISH","subtask_name":"A","subtask_id":"1")"));
  const std::uint32_t before = session.tracking.sequence;

  // Another name while the printer still shows the last job as finished:
  // a new job, waiting for its start.
  BambuReportParseResult result = session.feed(print(R"("gcode_state":"FINISH","subtask_name":"B")"));
  // The number is taken as soon as the name changes, though the job still counts as not begun. The
  // waiting flag records that its start is yet to come.
  EXPECT_EQ(session.tracking.sequence, before + 1);
  EXPECT_TRUE(session.tracking.awaiting_start);
  EXPECT_EQ(result.snapshot.job.name, "B");
  EXPECT_FALSE(result.snapshot.job.job_number) << "no number while the job has not begun";

  // Its start begins no second job.
  result = session.feed(print(R"("gcode_state":"PREPARE","subtask_name":"B")"));
  EXPECT_EQ(session.tracking.sequence, before + 1);
  EXPECT_FALSE(session.tracking.awaiting_start);
  EXPECT_EQ(result.snapshot.job.job_number, before + 1);

  // A start from a finished job with nothing that names the job: one new job.
  session.feed(print(R"("gcode_state":"FINISH")"));
  result = session.feed(print(R"("gcode_state":"PREPARE")"));
  EXPECT_EQ(session.tracking.sequence, before + 2);
  // The report does not say which job has begun, so the id and name of B are dropped instead of
  // being shown for the new one.
  EXPECT_TRUE(result.snapshot.job.job_id.empty());
  EXPECT_TRUE(result.snapshot.job.name.empty());
}

TEST(BambuReportParser, TheFirstReportSeesNoStart) {
  // Without an earlier report it cannot be told whether the job has just begun or has been running
  // for hours, so no job is counted. A task id is different: 9 differs from the empty id before
  // it, and the sequence becomes 1.
  const BambuReportParseResult result = parse(print(R"("gcode_state":"RUNNING")"));
  EXPECT_EQ(result.tracking.sequence, 0u);
  const BambuReportParseResult named = parse(print(R"("gcode_state":"RUNNING","subtask_id":"9")"));
  EXPECT_EQ(named.tracking.sequence, 1u) << "a task id differs from none";
  EXPECT_EQ(named.snapshot.job.job_id, "9");
}

TEST(BambuReportParser, JobNamesComeFromTheFiles) {
  // The name is the last part of the path without its .gcode ending. As the file is plain G-code,
  // it is the file path and there is no separate source.
  BambuReportParseResult result = parse(print(R"("gcode_state":"RUNNING","gcode_file":"/data/plate_1.gcode")"));
  EXPECT_EQ(result.snapshot.job.name, "plate_1");
  EXPECT_EQ(result.snapshot.job.file_path, "/data/plate_1.gcode");
  EXPECT_EQ(result.snapshot.job.job_detail, "/data/plate_1.gcode") << "param absent";
  EXPECT_TRUE(result.snapshot.job.job_source.empty());
  EXPECT_TRUE(result.job_seen);

  // The doubled backslash is a JSON escape inside the raw string, so the parser sees a single one
  // and treats it as a directory separator. The .3mf ending stays in the name, and the archive
  // becomes the source while param supplies the detail.
  result = parse(print(R"("gcode_file":"cache\\cube.3mf","param":"Metadata/plate_2.gcode")"));
  EXPECT_EQ(result.snapshot.job.job_source, "cache\\cube.3mf");
  EXPECT_EQ(result.snapshot.job.name, "cube.3mf");
  EXPECT_EQ(result.snapshot.job.job_detail, "Metadata/plate_2.gcode");

  result = parse(print(R"("gcode_file":"a.3mf","file":"b.3mf")"));
  EXPECT_EQ(result.snapshot.job.job_source, "b.3mf") << "file wins";

  // Idle forgets the job.
  PrinterSnapshot previous = online();
  previous.job.name = "old";
  previous.job.job_id = "3";
  previous.job.file_path = "/x.gcode";
  previous.job.kind = JobKind::calibration;
  // The report names no job, so the idle state itself has to clear the four fields set above. The
  // kind goes back to print; otherwise the next job would start out as a calibration.
  result = parse(print(R"("gcode_state":"IDLE")"), previous);
  EXPECT_TRUE(result.snapshot.job.name.empty());
  EXPECT_TRUE(result.snapshot.job.job_id.empty());
  EXPECT_TRUE(result.snapshot.job.file_path.empty());
  EXPECT_EQ(result.snapshot.job.kind, JobKind::print);
  EXPECT_EQ(result.snapshot.message, "Standby");
}

TEST(BambuReportParser, CalibrationsAreToldByTheirName) {
  // The file name is enough to mark a calibration, even when the task is called something else.
  // When idle there is no job to classify, so the kind is print whatever the name says.
  const struct {
    const char* members;
    JobKind kind;
  } cases[] = {
      {R"("gcode_state":"RUNNING","subtask_name":"auto_cali_for_user_param")", JobKind::calibration},
      {R"("gcode_state":"RUNNING","subtask_name":"x","gcode_file":"/usr/etc/auto_cali_for_flow.gcode")",
       JobKind::calibration},
      {R"("gcode_state":"RUNNING","gcode_file":"/usr/etc/auto_cali_for_flow.gcode")", JobKind::calibration},
      {R"("gcode_state":"IDLE","subtask_name":"auto_cali_for_user_param")", JobKind::print},
      {R"("gcode_state":"RUNNING","subtask_name":"cube")", JobKind::print},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(print(c.members)).snapshot.job.kind, c.kind) << c.members;
}

TEST(BambuReportParser, ProgressTemperaturesAndMotionAreBounded) {
  const BambuReportParseResult result = parse(print(
      R"("mc_percent":42,"mc_remaining_time":-5,"layer_num":70000,"total_layer_num":"120",)"
      R"("nozzle_temper":600,"nozzle_target_temper":"220.5","bed_temper":" 55.5","bed_target_temper":-50,)"
      R"("chamber_temper":"31 ","spd_mag":"0x64","cooling_fan_speed":"15")"));
  const auto& job = result.snapshot.job;
  EXPECT_TRUE(job.progress_known);
  EXPECT_FLOAT_EQ(job.progress_percent, 42.0f);
  EXPECT_TRUE(job.remaining_known);
  // A negative time is raised to zero rather than wrapping around to a huge unsigned number.
  EXPECT_EQ(job.remaining_seconds, 0u);
  // 70000 does not fit the largest layer number allowed, 65535, and is held there. Temperatures
  // are handled differently: one out of range is dropped, not moved to the limit.
  EXPECT_EQ(job.current_layer, 65535u);
  EXPECT_EQ(job.total_layers, 120u);
  EXPECT_FALSE(job.nozzle_current_known) << "600 is no nozzle temperature";
  EXPECT_TRUE(job.nozzle_target_known);
  EXPECT_FLOAT_EQ(job.nozzle_target_c, 220.5f);
  EXPECT_TRUE(job.bed_current_known) << "leading white space is skipped";
  EXPECT_FLOAT_EQ(job.bed_current_c, 55.5f);
  EXPECT_TRUE(job.bed_target_known);
  EXPECT_FLOAT_EQ(job.bed_target_c, -50.0f);
  EXPECT_FALSE(job.chamber_current_known) << "trailing white space is refused";
  EXPECT_TRUE(job.speed_known);
  // 0x64 is 100, so number texts may carry the hexadecimal prefix.
  EXPECT_FLOAT_EQ(job.speed_percent, 100.0f) << "a hexadecimal form";
  EXPECT_TRUE(job.fan_known);
  // The fan speed is a step and not a percentage: 15 is full speed and reads as 100.
  EXPECT_FLOAT_EQ(job.fan_percent, 100.0f);

  // The report gives minutes and the job holds seconds: 12 * 60 = 720.
  EXPECT_EQ(parse(print(R"("mc_remaining_time":12)")).snapshot.job.remaining_seconds, 720u);
  // Common text-to-number functions accept inf and would read 12 from 12abc. The parser wants a
  // finite number that uses up the whole text, and does not take true as 1.
  EXPECT_FALSE(parse(print(R"("mc_percent":"inf")")).snapshot.job.progress_known);
  EXPECT_FALSE(parse(print(R"("mc_percent":"12abc")")).snapshot.job.progress_known);
  EXPECT_FALSE(parse(print(R"("mc_percent":true)")).snapshot.job.progress_known);
}

TEST(BambuReportParser, ActivityFollowsTheStageAndTheMaterialUnit) {
  // Stages are cut to whole numbers, so 2.9 is stage 2. A stage with no activity of its own, such
  // as 26, clears the earlier one. The material unit's status has its step in the low byte: 261 is
  // 0x0105, 260 is 0x0104. A filament step wins over the stage, as with stage 1 and 262. Status 0
  // ends a filament activity only; homing goes on.
  const struct {
    const char* members;
    PrinterActivity before;
    PrinterActivity after;
  } cases[] = {
      {R"("stg_cur":1)", PrinterActivity::none, PrinterActivity::bed_leveling},
      {R"("stg_cur":2.9)", PrinterActivity::none, PrinterActivity::bed_heating},
      {R"("stg_cur":13)", PrinterActivity::none, PrinterActivity::homing},
      {R"("stg_cur":14)", PrinterActivity::none, PrinterActivity::nozzle_cleaning},
      {R"("stg_cur":22)", PrinterActivity::none, PrinterActivity::filament_unloading},
      {R"("stg_cur":24)", PrinterActivity::none, PrinterActivity::filament_loading},
      {R"("stg_cur":25)", PrinterActivity::none, PrinterActivity::calibrating},
      {R"("stg_cur":26)", PrinterActivity::homing, PrinterActivity::none},
      {R"("stg_cur":-1)", PrinterActivity::homing, PrinterActivity::none},
      {R"("ams_status":261)", PrinterActivity::none, PrinterActivity::filament_loading},  // 0x0105
      {R"("ams_status":260)", PrinterActivity::none, PrinterActivity::filament_unloading},
      {R"("ams_status":263)", PrinterActivity::none, PrinterActivity::filament_purging},
      {R"("ams_status":258)", PrinterActivity::none, PrinterActivity::filament_changing},
      {R"("stg_cur":1,"ams_status":262)", PrinterActivity::none, PrinterActivity::filament_loading},
      {R"("ams_status":0)", PrinterActivity::filament_loading, PrinterActivity::none},
      {R"("ams_status":0)", PrinterActivity::homing, PrinterActivity::homing},
      {R"("stg_cur":13,"ams_status":0)", PrinterActivity::filament_loading, PrinterActivity::homing},
      {R"("gcode_state":"FINISH")", PrinterActivity::homing, PrinterActivity::none},
  };
  for (const auto& c : cases) {
    PrinterSnapshot previous = online();
    // The earlier activity matters as much as the report, since some rows test what is cleared and
    // others what is kept.
    previous.job.activity = c.before;
    EXPECT_EQ(parse(print(c.members), previous).snapshot.job.activity, c.after) << c.members;
  }
}

TEST(BambuReportParser, HealthCodesAreCollectedSortedAndUnique) {
  // A code is the attribute in the high 32 bits and the code word in the low ones: 50331904 is
  // 0x03000100 and 65543 is 0x00010007. Both words must be there, and two zeros are no code. A
  // full code may also come as 16 hexadecimal digits, bare or in a member. Attribute 2 with code 1
  // appears twice but is kept once, sorted after attribute 1 with code 2.
  const struct {
    const char* hms;
    std::vector<std::uint64_t> codes;
  } cases[] = {
      {R"([{"attr":50331904,"code":65543}])", {0x0300010000010007}},
      {R"(["0300010000010007"])", {0x0300010000010007}},  // 16 decimal digits read as hexadecimal
      {R"([{"attr":"0x03000100","code":"00010007"}])", {0x0300010000010007}},
      {R"([{"ecode":"0C0003000002000B"}])", {0x0C0003000002000B}},
      // A full code of one word falls through to the attribute and code words.
      {R"([{"ecode":5,"attr":1,"code":2}])", {0x0000000100000002}},
      {R"([{"code":"0700010000020001"}])", {0x0700010000020001}},
      {R"([{"code":7}])", {}},
      {R"([{"attr":0,"code":0}])", {}},
      {R"([{"attr":1}])", {}},
      {R"(["050002000003000A"])", {}},  // the code every printer reports
      {R"([{"attr":2,"code":1},{"attr":1,"code":2},{"attr":2,"code":1},0])", {0x100000002, 0x200000001}},
      {R"({"a":{"attr":1,"code":1},"b":"0300010000010007"})", {0x100000001, 0x0300010000010007}},
      {R"("0300010000010007")", {0x0300010000010007}},
      {R"(null)", {}},
      {R"([-1,"-5",1.5,"zz"])", {}},
  };
  for (const auto& c : cases) {
    PrinterSnapshot previous = online();
    // An earlier code that no row expects. If the parser added to the list instead of replacing
    // it, or left it alone on null, 42 would show up in the result.
    previous.job.warning_codes = {42};
    EXPECT_EQ(parse(print(std::string(R"("hms":)") + c.hms), previous).snapshot.job.warning_codes, c.codes) << c.hms;
  }
  PrinterSnapshot previous = online();
  previous.job.warning_codes = {42};
  EXPECT_EQ(parse(print(R"("mc_percent":1)"), previous).snapshot.job.warning_codes, std::vector<std::uint64_t>{42})
      << "a report without hms keeps the codes";
}

TEST(BambuReportParser, ChamberLightIsReportedAndConfirmsAPendingChange) {
  PrinterSnapshot previous = online();
  // A request to switch the light on is still open. It is settled only once the printer reports
  // the wanted state.
  previous.job.light_pending = true;
  previous.job.light_target_on = true;
  BambuReportParseResult result =
      parse(print(R"("lights_report":[{"node":"work_light","mode":"on"},{"node":"chamber_light","mode":"flashing"}])"),
            previous);
  EXPECT_TRUE(result.snapshot.job.light_supported);
  // The work light is on, but only the chamber light's node counts. Its flashing mode is not on,
  // so the request stays open.
  EXPECT_FALSE(result.snapshot.job.light_on);
  EXPECT_TRUE(result.snapshot.job.light_pending);
  EXPECT_FALSE(result.light_confirmed);

  // The first entry has a number where a text belongs. It must not end the search, since the entry
  // after it holds the usable mode.
  result = parse(print(R"("lights_report":[{"node":"chamber_light","mode":5},{"node":"chamber_light","mode":"on"}])"),
                 previous);
  EXPECT_TRUE(result.snapshot.job.light_on);
  // The reported state now equals the target, so the request is closed, and the confirmation flag
  // tells the caller that it happened in this very report.
  EXPECT_FALSE(result.snapshot.job.light_pending);
  EXPECT_TRUE(result.light_confirmed);
}

TEST(BambuReportParser, FunBit29IsRead) {
  // Text is read as hexadecimal: 20000000 has just bit 29 set, and 1FFFFFFF has the 29 bits below
  // it set but not that one. A JSON number is read as it stands, and 536870912 is 2 to the power
  // of 29.
  EXPECT_TRUE(parse(print(R"("fun":"20000000")")).fun_bit_29);
  EXPECT_FALSE(parse(print(R"("fun":"1FFFFFFF")")).fun_bit_29);
  EXPECT_TRUE(parse(print(R"("fun":536870912)")).fun_bit_29);
}

// Printer numbers written as text are read in the C locale, whatever the
// process's locale says: under a decimal-comma locale "12.5" must still be
// twelve and a half, and "12,5" nothing.
class BambuReportParserUnderDecimalComma : public test_support::DecimalCommaLocale {};

// The fixture puts the process under a decimal-comma locale. A conversion that followed it would
// stop at the point in 212.5 and accept 60,5, the reverse of what is expected here.
TEST_F(BambuReportParserUnderDecimalComma, TextNumbersKeepTheirDecimalPoint) {
  const BambuReportParseResult result =
      parse(print(R"("nozzle_temper":"212.5","mc_percent":"12.5","bed_temper":"60,5","nozzle_diameter":"0.4")"));
  const auto& job = result.snapshot.job;
  EXPECT_TRUE(job.nozzle_current_known);
  EXPECT_FLOAT_EQ(job.nozzle_current_c, 212.5f);
  EXPECT_FLOAT_EQ(job.progress_percent, 12.5f);
  // Refused as a whole rather than read as 60, because the comma leaves part of the text unused.
  EXPECT_FALSE(job.bed_current_known);
  // The nozzle diameter goes through a different member and toolhead, so it is checked separately
  // for the same independence from the locale.
  EXPECT_FLOAT_EQ(job.toolheads[0].diameter_mm, 0.4f);
}

}  // namespace
