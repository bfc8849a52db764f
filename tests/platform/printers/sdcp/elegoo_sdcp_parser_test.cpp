/*
 * Feeds the parser JSON messages built here and checks what each one does to its result, its fault
 * and the snapshot. Messages go in through ingest with an explicit time, and the tests read the
 * state back through ready and snapshot_into with another, so freshness and the completion hold
 * are checked without a real clock. Most tests start from a parser that has already taken the
 * attributes, so that one status is enough to make it ready. A fault stays with its parser, which
 * is why the table tests make a new parser for each row.
 */
#include "platform/printers/sdcp/elegoo_sdcp_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessaline::platform;
using tessaline::core::ConnectionState;
using tessaline::core::JobPhase;
using tessaline::core::PrinterActivity;
using tessaline::core::PrinterSnapshot;

const std::string board = "0123456789abcdef";
const std::string other_board = "fedcba9876543210";

// The same ID stands in three places, inside Attributes, at the root and in the topic, since a
// different ID in one of them can make the parser refuse the message as foreign.
std::string attributes() {
  return R"({"Attributes":{"MachineName":"Centauri Carbon","BrandName":"ELEGOO","MainboardID":")" + board +
         R"(","ProtocolVersion":"V3.0.0"},"MainboardID":")" + board + R"(","Topic":"sdcp/attributes/)" + board +
         R"("})";
}

// A status message as the printer sends it: Status at the root, no "Id".
std::string status(const std::string& body) {
  return R"({"Status":)" + body + R"(,"MainboardID":")" + board + R"(","TimeStamp":1,"Topic":"sdcp/status/)" + board +
         R"("})";
}

// The text in more is pasted straight after the code, so it has to begin with a comma to keep the
// JSON valid.
std::string printing(int code, const std::string& more = "") {
  return status(R"({"CurrentStatus":[1],"PrintInfo":{"Status":)" + std::to_string(code) + more + "}}");
}

PrinterSnapshot snapshot_at(const ElegooSdcpParser& parser, std::uint64_t now) {
  PrinterSnapshot out;
  parser.snapshot_into(out, now);
  return out;
}

// A parser that knows its printer.
struct Named : ElegooSdcpParser {
  Named() : ElegooSdcpParser(4, board) { EXPECT_EQ(ingest(attributes(), 0), SdcpIngest::identity); }
};

TEST(ElegooSdcpParser, IdentityThenFreshStatusMakesItReady) {
  Named parser;
  EXPECT_FALSE(parser.ready(0)) << "no status yet";
  EXPECT_EQ(parser.identity().model, "Centauri Carbon");
  ASSERT_EQ(parser.ingest(printing(13, R"(,"Filename":"part.gcode","Progress":40,"CurrentLayer":8,"TotalLayer":20,)"
                                       R"("CurrentTicks":120,"TotalTicks":300,"PrintSpeedPct":100)") ,
                          1000),
            SdcpIngest::status);
  // A status is fresh while its age is below 10,000 ms: the one taken at 1000 counts up to 10999
  // and is too old at 11000.
  EXPECT_TRUE(parser.ready(1000));
  EXPECT_TRUE(parser.ready(10999));
  EXPECT_FALSE(parser.ready(11000));
  EXPECT_FALSE(parser.ready(999)) << "a time before the status is not fresh";

  const PrinterSnapshot s = snapshot_at(parser, 1500);
  EXPECT_EQ(s.printer_id, 4u);
  EXPECT_EQ(s.connection, ConnectionState::online);
  EXPECT_EQ(s.updated_at_ms, 1000u);
  EXPECT_EQ(s.job.technology, tessaline::core::PrinterTechnology::fdm);
  EXPECT_EQ(s.job.phase, JobPhase::printing);
  EXPECT_EQ(s.job.name, "part.gcode");
  EXPECT_EQ(s.job.file_path, "part.gcode");
  EXPECT_FLOAT_EQ(s.job.progress_percent, 40.0f);
  EXPECT_EQ(s.job.current_layer, 8u);
  EXPECT_EQ(s.job.total_layers, 20u);
  EXPECT_EQ(s.job.elapsed_seconds, 120u);
  EXPECT_TRUE(s.job.remaining_known);
  EXPECT_EQ(s.job.remaining_seconds, 180u);
  EXPECT_TRUE(s.job.speed_known);
  EXPECT_EQ(s.job.toolhead_count, 1u);
  EXPECT_EQ(s.job.active_toolhead, 0);
}

struct Envelope {
  const char* name;
  std::string text;
  SdcpIngest result;
  SdcpFault fault;
};

TEST(ElegooSdcpParser, EveryMessageMustNameThisPrinter) {
  const std::string status_body = R"({"CurrentStatus":[0]})";
  const std::string upper = "0123456789ABCDEF";
  // The same kind of content at the root and in Data leaves it open which one counts, so it is
  // malformed. Two different kinds are no conflict, and the status at the root is the one taken.
  // IDs are compared without regard to letter case. A topic that does not end in this board's ID
  // is foreign, even one with no slash at all, but an empty topic is let through. Replies, notices
  // and errors give nothing and set no fault.
  const Envelope cases[] = {
      {"Status at the root and in Data", R"({"Status":{},"Data":{"Status":{}}})", SdcpIngest::rejected,
       SdcpFault::malformed},
      {"Attributes at the root and in Data", R"({"Attributes":{},"Data":{"Attributes":{}}})", SdcpIngest::rejected,
       SdcpFault::malformed},
      {"Status at the root, Attributes in Data",
       R"({"Status":{"CurrentStatus":[0]},"Data":{"Attributes":{"MachineName":"CC","MainboardID":")" + board + R"("}}})",
       SdcpIngest::status, SdcpFault::none},
      {"an upper-case MainboardID", R"({"Status":{"CurrentStatus":[0]},"MainboardID":")" + upper + R"("})",
       SdcpIngest::status, SdcpFault::none},
      {"another mainboard", R"({"Status":{},"MainboardID":")" + other_board + R"("})", SdcpIngest::rejected,
       SdcpFault::foreign},
      {"a topic of another printer", R"({"Topic":"sdcp/status/)" + other_board + R"("})", SdcpIngest::rejected,
       SdcpFault::foreign},
      {"a topic without a slash", R"({"Topic":"status"})", SdcpIngest::rejected, SdcpFault::foreign},
      {"an attributes topic on a status", R"({"Status":{},"Topic":"sdcp/attributes/)" + board + R"("})",
       SdcpIngest::rejected, SdcpFault::malformed},
      {"an empty topic", R"({"Topic":""})", SdcpIngest::nothing, SdcpFault::none},
      {"a topic that is not a string", R"({"Topic":7})", SdcpIngest::rejected, SdcpFault::malformed},
      {"a reply", R"({"Id":"x","Data":{"Cmd":0,"Data":{"Ack":0},"MainboardID":")" + board +
                      R"("},"Topic":"sdcp/response/)" + board + R"("})",
       SdcpIngest::nothing, SdcpFault::none},
      // Printers also push notices and errors with neither Attributes nor Status.
      {"a notice", R"({"Data":{"Data":{"Message":"m"},"MainboardID":")" + board + R"("},"Topic":"sdcp/notice/)" +
                       board + R"("})",
       SdcpIngest::nothing, SdcpFault::none},
      {"an error", R"({"Data":{"Data":{"ErrorCode":0}},"Topic":"sdcp/error/)" + board + R"("})", SdcpIngest::nothing,
       SdcpFault::none},
      {"not JSON", "{", SdcpIngest::rejected, SdcpFault::malformed},
      {"attributes without a model", R"({"Attributes":{"MainboardID":")" + board + R"("}})", SdcpIngest::rejected,
       SdcpFault::malformed},
      {"attributes of another mainboard only inside", R"({"Attributes":{"MachineName":"CC","MainboardID":")" +
                                                          other_board + R"("}})",
       SdcpIngest::rejected, SdcpFault::foreign},
  };
  for (const Envelope& c : cases) {
    Named parser;
    EXPECT_EQ(parser.ingest(c.text, 100), c.result) << c.name;
    EXPECT_EQ(parser.fault(), c.fault) << c.name;
    if (c.fault != SdcpFault::none) {
      // This status is correct and names the right board, yet it is refused as well: after one bad
      // message the parser takes no more data.
      EXPECT_EQ(parser.ingest(status(status_body), 200), SdcpIngest::rejected) << c.name << ": the fault sticks";
      EXPECT_FALSE(parser.ready(200)) << c.name;
    }
  }
}

TEST(ElegooSdcpParser, MachineStatusCodes) {
  struct Code {
    const char* current;
    SdcpIngest result;
    JobPhase phase;
  };
  // With print code 13 a printing machine prints; an idle one stands by.
  const Code cases[] = {
      {"[2,1]", SdcpIngest::status, JobPhase::printing},  {"[1,2]", SdcpIngest::status, JobPhase::printing},
      {"[0]", SdcpIngest::status, JobPhase::idle},        {"[]", SdcpIngest::rejected, JobPhase::unknown},
      {"[1,1,1,1,1,1,1,1,1]", SdcpIngest::rejected, JobPhase::unknown},
      {"[1.5]", SdcpIngest::rejected, JobPhase::unknown}, {"[-1]", SdcpIngest::rejected, JobPhase::unknown},
      {"1", SdcpIngest::rejected, JobPhase::unknown},
  };
  // The position of the 1 does not matter: [2,1] and [1,2] both print. An empty list, nine
  // entries, a fraction, a negative number and a bare number get the whole message rejected, not
  // just the member skipped.
  for (const Code& c : cases) {
    Named parser;
    const std::string text = status(R"({"CurrentStatus":)" + std::string(c.current) + R"(,"PrintInfo":{"Status":13}})");
    ASSERT_EQ(parser.ingest(text, 100), c.result) << c.current;
    if (c.result == SdcpIngest::status) {
      EXPECT_EQ(snapshot_at(parser, 100).job.phase, c.phase) << c.current;
    }
  }
}

TEST(ElegooSdcpParser, StatusMembersAndTheirRanges) {
  Named parser;
  EXPECT_EQ(parser.ingest(status(R"({"PrintInfo":{}})"), 10), SdcpIngest::nothing) << "an empty PrintInfo";
  // A null member still makes the message a status although it carries no reading, unlike the
  // empty PrintInfo above.
  EXPECT_EQ(parser.ingest(status(R"({"CurrentFanSpeed":null})"), 20), SdcpIngest::status);
  EXPECT_EQ(parser.ingest(status(R"({"PrintInfo":[]})"), 30), SdcpIngest::rejected) << "PrintInfo of the wrong shape";

  struct Reading {
    const char* body;
    bool (*check)(const tessaline::core::JobState&);
  };
  // A temperature pair is [target, current], and the separate target member wins over it: 210
  // gives way to 200. A value out of range drops that reading while the message still counts as a
  // status, as with 200.5 for the bed or -41 for the box, where -40 is still taken. 31536001 ticks
  // are one second over 365 days and leave both times unknown. With 400 ticks of 300 the remaining
  // time stays 0 and unknown instead of going below zero.
  const Reading readings[] = {
      {R"({"TempOfNozzle":[210,205.5]})",
       [](const auto& j) { return j.nozzle_target_c == 210.0f && j.nozzle_current_c == 205.5f && j.nozzle_target_known; }},
      {R"({"TempOfNozzle":[210,205.5],"TempTargetNozzle":200})", [](const auto& j) { return j.nozzle_target_c == 200.0f; }},
      {R"({"TempOfNozzle":600})", [](const auto& j) { return !j.nozzle_current_known && j.nozzle_current_c == 0.0f; }},
      {R"({"TempOfNozzle":[1,2,3]})", [](const auto& j) { return !j.nozzle_current_known && !j.nozzle_target_known; }},
      {R"({"TempOfHotbed":200.5})", [](const auto& j) { return !j.bed_current_known; }},
      {R"({"TempOfBox":-41})", [](const auto& j) { return !j.chamber_current_known; }},
      {R"({"TempOfBox":-40})", [](const auto& j) { return j.chamber_current_known && j.chamber_current_c == -40.0f; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"PrintSpeedPct":1000}})", [](const auto& j) { return j.speed_known; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"PrintSpeedPct":1000.5}})", [](const auto& j) { return !j.speed_known; }},
      {R"({"CurrentFanSpeed":{"ModelFan":55}})", [](const auto& j) { return j.fan_known && j.fan_percent == 55.0f; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"CurrentTicks":31536001,"TotalTicks":40000000}})",
       [](const auto& j) { return !j.elapsed_known && !j.remaining_known; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"CurrentTicks":100,"TotalTicks":0}})",
       [](const auto& j) { return j.elapsed_known && !j.remaining_known; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"CurrentTicks":400,"TotalTicks":300}})",
       [](const auto& j) { return !j.remaining_known && j.remaining_seconds == 0; }},
      {R"({"CurrentStatus":[1],"PrintInfo":{"CurrentLayer":70000,"TotalLayer":-1}})",
       [](const auto& j) { return j.current_layer == 0 && j.total_layers == 0; }},
  };
  for (const Reading& r : readings) {
    Named fresh;
    ASSERT_EQ(fresh.ingest(status(r.body), 100), SdcpIngest::status) << r.body;
    // A machine status keeps the printer ready enough to show what was read.
    if (std::string(r.body).find("CurrentStatus") == std::string::npos) {
      // The second message carries no reading, so what the first one set, or left unknown, has to
      // outlast it.
      fresh.ingest(status(R"({"CurrentStatus":[1]})"), 100);
    }
    const PrinterSnapshot s = snapshot_at(fresh, 100);
    EXPECT_TRUE(r.check(s.job)) << r.body;
  }
}

TEST(ElegooSdcpParser, PrintStatusTable) {
  struct Row {
    int code;
    JobPhase phase;
    PrinterActivity activity;
  };
  // Codes 2 and 99 give an unknown phase, yet the message is accepted as a status: a code without
  // a phase of its own is not a fault.
  const Row rows[] = {
      {0, JobPhase::preparing, PrinterActivity::preparing},   {1, JobPhase::preparing, PrinterActivity::homing},
      {2, JobPhase::unknown, PrinterActivity::none},          {5, JobPhase::paused, PrinterActivity::paused},
      {8, JobPhase::cancelled, PrinterActivity::cancelled},    {9, JobPhase::completed, PrinterActivity::completed},
      {13, JobPhase::printing, PrinterActivity::printing},     {14, JobPhase::failed, PrinterActivity::failed},
      {15, JobPhase::preparing, PrinterActivity::bed_leveling}, {16, JobPhase::preparing, PrinterActivity::nozzle_heating},
      {17, JobPhase::preparing, PrinterActivity::calibrating},  {99, JobPhase::unknown, PrinterActivity::none},
  };
  for (const Row& row : rows) {
    Named parser;
    ASSERT_EQ(parser.ingest(printing(row.code), 100), SdcpIngest::status) << row.code;
    const PrinterSnapshot s = snapshot_at(parser, 100);
    EXPECT_EQ(s.job.phase, row.phase) << row.code;
    EXPECT_EQ(s.job.activity, row.activity) << row.code;
  }
  Named calibrating;
  calibrating.ingest(printing(22), 100);
  EXPECT_EQ(snapshot_at(calibrating, 100).job.kind, tessaline::core::JobKind::calibration);
  Named failed;
  failed.ingest(printing(14), 100);
  EXPECT_EQ(snapshot_at(failed, 100).job.condition, tessaline::core::PrinterCondition::error);
}

TEST(ElegooSdcpParser, JobResetsWhenANewJobBegins) {
  Named parser;
  parser.ingest(status(R"({"CurrentStatus":[0],"PrintInfo":{"Status":0,"Filename":"old.gcode"}})"), 100);
  // This message has no Filename, so a name left over from the idle one would show up here. The
  // empty name proves that the job was cleared, not just overwritten.
  parser.ingest(status(R"({"CurrentStatus":[1],"PrintInfo":{"Status":13}})"), 200);
  EXPECT_EQ(snapshot_at(parser, 200).job.name, "") << "idle to printing begins a new job";

  parser.ingest(status(R"({"CurrentStatus":[1],"PrintInfo":{"Status":13,"TaskId":"a","Filename":"a.gcode"}})"), 300);
  EXPECT_EQ(snapshot_at(parser, 300).job.name, "a.gcode");
  // Machine status and print code stay as they were, so the change from task a to task b is enough
  // by itself to clear a.gcode.
  parser.ingest(status(R"({"CurrentStatus":[1],"PrintInfo":{"Status":13,"TaskId":"b"}})"), 400);
  EXPECT_EQ(snapshot_at(parser, 400).job.name, "") << "another task id";
}

TEST(ElegooSdcpParser, CompletionIsHeldOncePerJob) {
  Named parser;
  parser.ingest(printing(13, R"(,"Filename":"part.gcode")"), 1000);
  parser.ingest(printing(9), 2000);
  // The machine goes idle inside the hold, which runs from the status 9 at 2000 to 4500. Without
  // the hold the completed phase would be gone as soon as this message was read.
  parser.ingest(status(R"({"CurrentStatus":[0]})"), 3000);
  PrinterSnapshot s = snapshot_at(parser, 4499);
  EXPECT_EQ(s.job.phase, JobPhase::completed) << "within 2,500 ms of the first status 9";
  // No message sent a Progress, so the 100 percent comes from the completion itself.
  EXPECT_TRUE(s.job.progress_known);
  EXPECT_FLOAT_EQ(s.job.progress_percent, 100.0f);
  EXPECT_EQ(snapshot_at(parser, 4500).job.phase, JobPhase::idle);

  // A job seen at 100 % while still printing starts its one hold there:
  // its later status 9 does not start another.
  Named again;
  // The hold starts at 1000 and ends at 3500. Had the status 9 at 2000 started it again, the phase
  // would still be completed at 3500 and stay so until 4500.
  again.ingest(printing(13, R"(,"Progress":100)"), 1000);
  again.ingest(printing(9), 2000);
  again.ingest(status(R"({"CurrentStatus":[0]})"), 3000);
  EXPECT_EQ(snapshot_at(again, 3499).job.phase, JobPhase::completed);
  EXPECT_EQ(snapshot_at(again, 3500).job.phase, JobPhase::idle);
}

TEST(ElegooSdcpParser, StaleStatusMakesThePrinterUnreachableAndEndsTheJob) {
  Named parser;
  parser.ingest(printing(13, R"(,"Filename":"part.gcode")"), 1000);
  // Taken exactly 10,000 ms after the status. The snapshot is made through a const parser, so it
  // leaves the job out without clearing it; the clearing is left to the next status.
  const PrinterSnapshot stale = snapshot_at(parser, 11000);
  EXPECT_EQ(stale.connection, ConnectionState::offline);
  EXPECT_FALSE(stale.job.available);
  EXPECT_EQ(stale.job.name, "");
  // The next status resets the job before it applies.
  parser.ingest(status(R"({"CurrentStatus":[1],"PrintInfo":{"Status":13}})"), 12000);
  // Machine status and print code are the same as before the gap, so it is the expiry that ended
  // the job; otherwise part.gcode would be shown again.
  EXPECT_EQ(snapshot_at(parser, 12000).job.name, "");
}

TEST(ElegooSdcpParser, AnInvalidMainboardRejectsEverything) {
  // Fifteen characters, one fewer than the ID used in the other tests. The constructor itself sets
  // the fault, before a message arrives.
  ElegooSdcpParser parser(1, "0123456789abcde");
  EXPECT_EQ(parser.fault(), SdcpFault::invalid_mainboard);
  EXPECT_EQ(parser.ingest(attributes(), 0), SdcpIngest::rejected);
  EXPECT_FALSE(parser.ready(0));
}

TEST(ElegooSdcpParser, SeededIdentityMustBeThisPrinter) {
  ElegooIdentity identity;
  identity.model = "Centauri Carbon";
  // The upper-case serial matches the lower-case board ID, and the seeded identity then shows the
  // parser's own spelling.
  identity.serial = "0123456789ABCDEF";
  ElegooSdcpParser same(1, board);
  EXPECT_TRUE(same.seed_identity(identity));
  EXPECT_EQ(same.identity().serial, board);
  identity.serial = other_board;
  ElegooSdcpParser other(1, board);
  EXPECT_FALSE(other.seed_identity(identity));
  EXPECT_EQ(other.fault(), SdcpFault::foreign);
  // The serial is still other_board here, so the malformed result shows that a missing model is
  // reported ahead of a foreign serial.
  identity.model.clear();
  ElegooSdcpParser unnamed(1, board);
  EXPECT_FALSE(unnamed.seed_identity(identity));
  EXPECT_EQ(unnamed.fault(), SdcpFault::malformed);
}

}  // namespace
