/*
 * Feeds hand-built SDCP messages into a parser and checks the result of the call, the fault it
 * leaves and the snapshot taken afterwards. Time is a plain millisecond argument, so a status is
 * aged by passing a larger number instead of waiting. The order of messages matters: Attributes
 * name the printer, a status gives the job, and a history reply or a layer execution then adds
 * detail to the task of that status.
 */
#include "platform/printers/sdcp/uniformation_sdcp_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/printers/sdcp/uniformation_test_messages.h"

namespace {

using namespace tessaline::platform;
using namespace uniformation_test;
using tessaline::core::ConnectionState;
using tessaline::core::JobPhase;
using tessaline::core::PrinterSnapshot;
using tessaline::core::ResinStage;

PrinterSnapshot snapshot_at(const UniformationSdcpParser& parser, std::uint64_t now) {
  PrinterSnapshot out;
  parser.snapshot_into(out, now);
  return out;
}

// A parser that has accepted the printer's Attributes.
struct Named : UniformationSdcpParser {
  // Uses EXPECT because ASSERT returns from the function and cannot be used in a constructor. Keep
  // the default argument equal to the board that attributes() sends.
  explicit Named(const std::string& mainboard = board) : UniformationSdcpParser(2, mainboard) {
    EXPECT_EQ(ingest(attributes(), 0), SdcpIngest::identity);
  }
};

struct Case {
  const char* name;
  std::string text;
  SdcpIngest result;
  SdcpFault fault;
};

TEST(UniformationSdcpParser, GateAndEnvelope) {
  // Pads the true length to six digits, so 353 becomes 000353. The number is still right, which
  // leaves the count of digits as the reason for the rejection; one leading zero is accepted.
  std::string six_digit_prefix = std::to_string(resin({}).size());
  six_digit_prefix.insert(0, 6 - six_digit_prefix.size(), '0');
  std::string long_text = attributes();
  // The spaces go in before the closing brace, so the text stays valid JSON and its length, one
  // byte past 16 KiB, is the one thing wrong.
  long_text.insert(long_text.size() - 1, std::string(16385 - long_text.size(), ' '));
  // Nesting counts from the root: root, Data and Status are three levels, so nine arrays in Deep
  // make twelve and ten make thirteen. The rows that edit a mainboard id use rfind for the one in
  // Topic and find for the one in MainboardID. The id put into Topic has the right 16 characters,
  // so the fault is foreign and not malformed.
  const Case cases[] = {
      {"pong", "pong", SdcpIngest::nothing, SdcpFault::none},
      {"Pong is JSON that fails", "Pong", SdcpIngest::rejected, SdcpFault::malformed},
      {"16,385 bytes", long_text, SdcpIngest::rejected, SdcpFault::malformed},
      {"an escaped NUL", status(R"({"CurrentStatus":[0],"Note":"a\u0000b"})"), SdcpIngest::rejected,
       SdcpFault::malformed},
      {"twelve open levels pass the gate", status(R"({"CurrentStatus":[0],"Deep":[[[[[[[[[0]]]]]]]]]})"),
       SdcpIngest::status, SdcpFault::none},
      {"thirteen do not", status(R"({"CurrentStatus":[0],"Deep":[[[[[[[[[[0]]]]]]]]]]})"), SdcpIngest::rejected,
       SdcpFault::malformed},
      {"a repeated name", R"({"Id":"x","Id":"y"})", SdcpIngest::rejected, SdcpFault::malformed},
      {"a status topic of another printer", message("status", "Status", "{}", board).replace(
           message("status", "Status", "{}", board).rfind(board), board.size(), "0000111122223333"),
       SdcpIngest::rejected, SdcpFault::foreign},
      {"a status topic of another printer and no MainboardID",
       R"({"Data":{"Status":{"CurrentStatus":[0]}},"Topic":"sdcp/status/0000111122223333"})", SdcpIngest::rejected,
       SdcpFault::foreign},
      {"a response topic on a status",
       R"({"Data":{"Status":{}},"Topic":"sdcp/response/)" + board + R"("})", SdcpIngest::rejected,
       SdcpFault::malformed},
      {"a mainboard id of the wrong form", status("{}").replace(status("{}").find(board), board.size(), "5c2d"),
       SdcpIngest::rejected, SdcpFault::malformed},
      {"a root Id of the wrong form", R"({"Id":"nothex"})", SdcpIngest::rejected, SdcpFault::malformed},
      // Printers push notices and errors with neither Attributes nor Status.
      {"a notice", message("notice", "Data", R"({"Message":"Resin low"})"), SdcpIngest::nothing, SdcpFault::none},
      {"an error", message("error", "Data", R"({"ErrorCode":0})"), SdcpIngest::nothing, SdcpFault::none},
      {"an unknown topic", message("other", "Data", "{}"), SdcpIngest::rejected, SdcpFault::malformed},
      // Some firmware writes the length of the JSON in front of it.
      {"a length prefix", std::to_string(resin({}).size()) + resin({}), SdcpIngest::status, SdcpFault::none},
      {"a length prefix with leading zeros", "0" + std::to_string(resin({}).size()) + resin({}), SdcpIngest::status,
       SdcpFault::none},
      {"a length prefix one too long", std::to_string(resin({}).size() + 1) + resin({}), SdcpIngest::rejected,
       SdcpFault::malformed},
      {"a length prefix of six digits", six_digit_prefix + resin({}), SdcpIngest::rejected, SdcpFault::malformed},
  };
  for (const Case& c : cases) {
    // A new parser for each row, since the fault of one row would reject the message of the next.
    Named parser;
    EXPECT_EQ(parser.ingest(c.text, 100), c.result) << c.name;
    EXPECT_EQ(parser.fault(), c.fault) << c.name;
    if (c.fault != SdcpFault::none) {
      EXPECT_EQ(parser.ingest(resin({}), 200), SdcpIngest::rejected) << c.name << ": the fault sticks";
    }
  }
}

TEST(UniformationSdcpParser, LearnsItsMainboardAndTheRootId) {
  // An empty mainboard leaves the parser to learn it from Attributes. The status at 10 is dropped
  // without a fault, and the same text is accepted at 30.
  UniformationSdcpParser parser(2, "");
  EXPECT_EQ(parser.ingest(resin({}), 10), SdcpIngest::nothing) << "a status before any Attributes";
  EXPECT_FALSE(parser.ready(10));
  EXPECT_EQ(parser.ingest(attributes(), 20), SdcpIngest::identity);
  EXPECT_EQ(parser.network_identity(), root_id) << "kept as sent";
  EXPECT_EQ(parser.ingest(resin({}), 30), SdcpIngest::status);
  EXPECT_TRUE(parser.ready(30));
  EXPECT_EQ(parser.ingest(message("status", "Status", "{}", "0000111122223333"), 40), SdcpIngest::rejected)
      << "once learned, the mainboard is fixed";
  EXPECT_EQ(parser.fault(), SdcpFault::foreign);

  // A message that names no mainboard but whose Topic names another printer.
  UniformationSdcpParser learned(2, "");
  ASSERT_EQ(learned.ingest(attributes(), 20), SdcpIngest::identity);
  // Data has no MainboardID here, so Topic alone shows the sender. Without comparing it to the
  // learned id, a reply of another printer would pass.
  EXPECT_EQ(learned.ingest(R"({"Id":")" + root_id + R"(","Data":{"Cmd":0,"Data":{"Ack":0}},"Topic":"sdcp/response/)"
                               "0000111122223333\"}",
                           30),
            SdcpIngest::rejected);
  EXPECT_EQ(learned.fault(), SdcpFault::foreign);

  // The fault is there straight after construction, before any message. Inside a message the same
  // short id counts as malformed instead.
  UniformationSdcpParser invalid(2, "5c2d");
  EXPECT_EQ(invalid.fault(), SdcpFault::invalid_mainboard);
}

TEST(UniformationSdcpParser, MachineStateAndModes) {
  struct Row {
    const char* name;
    Resin status;
    JobPhase phase;
    ResinStage stage;
    bool job_filled;
  };
  // Machine code 0 is idle, yet mode 6 still gives a paused job. Mode 3 is ignored under the same
  // code: no file is reported although the message names one.
  const Resin idle_paused = Resin().with_machine(0).with_mode(6);
  const Resin idle_exposing = Resin().with_machine(0).with_mode(3);
  const Resin last_layer_stop = Resin().with_mode(7).with_layer(40, 40);
  // The mode is still the default 3, so exposure_test comes from machine code 3, which takes
  // precedence over a mode that would read as exposing.
  const Resin busy = Resin().with_machine(3);
  // An ErrorNumber other than 0 makes the phase failed with or without a running print, while the
  // stage still follows machine and mode.
  const Resin error_idle = Resin().with_machine(0).with_mode(0).with_task("").with_extra(R"(,"ErrorNumber":1)");
  const Resin error_printing = Resin().with_extra(R"(,"ErrorNumber":1)");
  const Resin no_error = Resin().with_extra(R"(,"ErrorNumber":0)");
  const Resin unknown_mode = Resin().with_mode(11);
  const Resin not_a_task = Resin().with_task("not-a-uuid");
  const Row rows[] = {
      {"printing and exposing", Resin{}, JobPhase::printing, ResinStage::exposing, true},
      {"idle with a paused task", idle_paused, JobPhase::paused, ResinStage::paused, true},
      {"idle with another mode", idle_exposing, JobPhase::idle, ResinStage::standby, false},
      {"stopping on the last layer finishes", last_layer_stop, JobPhase::printing, ResinStage::finishing, true},
      {"busy testing exposure", busy, JobPhase::unknown, ResinStage::exposure_test, true},
      {"an error while idle without a task", error_idle, JobPhase::failed, ResinStage::standby, false},
      {"an error while printing", error_printing, JobPhase::failed, ResinStage::exposing, true},
      {"error number 0 is none", no_error, JobPhase::printing, ResinStage::exposing, true},
      {"a mode outside the table", unknown_mode, JobPhase::unknown, ResinStage::none, true},
      {"a task id that is no UUID", not_a_task, JobPhase::printing, ResinStage::exposing, true},
  };
  for (const Row& row : rows) {
    Named parser;
    ASSERT_EQ(parser.ingest(resin(row.status), 100), SdcpIngest::status) << row.name;
    const PrinterSnapshot s = snapshot_at(parser, 100);
    EXPECT_EQ(s.connection, ConnectionState::online) << row.name;
    EXPECT_EQ(s.job.phase, row.phase) << row.name;
    EXPECT_EQ(s.job.resin_stage, row.stage) << row.name;
    // Compares two booleans, so a false row requires that the name did not reach the job. The job
    // keeps the last component of /media/usb/Part.ctb.
    EXPECT_EQ(s.job.file_path == "Part.ctb", row.job_filled) << row.name;
    EXPECT_EQ(s.job.technology, tessaline::core::PrinterTechnology::resin) << row.name;
  }
  // Box, resin and feeder are read whatever the job.
  Named parser;
  // The setter replaces the default extras; adding to them would repeat TempOfBox and
  // Currentvolum, and a repeated name rejects the message. The box temperature of -20 is read,
  // while the target of 151 is dropped without harm to the other values.
  const Resin fed = Resin().with_machine(0).with_mode(0).with_status_extra(
      R"(,"TempOfBox":-20,"TempTargetBox":151,"Currentvolum":12.5,"Feed switch":1)");
  parser.ingest(resin(fed), 100);
  const PrinterSnapshot s = snapshot_at(parser, 100);
  EXPECT_TRUE(s.job.chamber_current_known);
  EXPECT_FALSE(s.job.chamber_target_c.has_value());
  EXPECT_EQ(s.job.bottle_ml.value_or(0), 12.5f);
  EXPECT_EQ(s.job.feeder_enabled.value_or(false), true);

  Named wrong;
  EXPECT_EQ(wrong.ingest(status(R"({"CurrentStatus":[1,0]})"), 100), SdcpIngest::status);
  EXPECT_EQ(wrong.ingest(status(R"({"CurrentStatus":[]})"), 200), SdcpIngest::rejected);
}

TEST(UniformationSdcpParser, LayersProgressAndCompletion) {
  Named parser;
  // 10 of 40 layers is 25 percent. 30500 ticks are read as milliseconds and cut to 30 whole
  // seconds, not rounded to 31.
  parser.ingest(resin(Resin().with_layer(10).with_ticks(30500)), 100);
  PrinterSnapshot s = snapshot_at(parser, 100);
  EXPECT_EQ(s.job.current_layer, 10u);
  EXPECT_FLOAT_EQ(s.job.progress_percent, 25.0f);
  EXPECT_EQ(s.job.elapsed_seconds, 30u);
  EXPECT_EQ(s.job.job_source, task) << "the task id is the job's reference";

  parser.ingest(resin(Resin().with_mode(9).with_layer(40)), 200);
  s = snapshot_at(parser, 200);
  EXPECT_EQ(s.job.phase, JobPhase::completed);
  EXPECT_FLOAT_EQ(s.job.progress_percent, 100.0f);
  EXPECT_TRUE(s.job.remaining_known);
  EXPECT_EQ(s.job.remaining_seconds, 0u);

  // The parser has just reported 100 percent, so this also shows that layer 41 of 40 clears the
  // progress instead of keeping the earlier value.
  parser.ingest(resin(Resin().with_layer(41)), 300);
  EXPECT_FALSE(snapshot_at(parser, 300).job.progress_known) << "a layer past the total is not read";
}

TEST(UniformationSdcpParser, HistoryOfTheRunningTask) {
  Named parser;
  parser.ingest(resin({}), 1000);
  // Each height is a total with its second stage given apart, so the first stage is the
  // difference: lift 6 - 2 = 4 and, from the same total, retract 6 - 1.5 = 4.5. The bottom lift
  // would be 1 - 2 = -1, so it stays unset. Exposure is in milliseconds, 2500 for 2.5 s.
  const std::string slice =
      R"({"layer_height":0.05,"volume":12.4,"weight":13.6,"profile_name":"Grey","bottom_layer_numbers":3,)"
      R"("transition_layer_numbers":2,"normal_layer_lift_height":6,"normal_layer_lift_height2":2,)"
      R"("normal_layer_drop_height2":1.5,"normal_layer_lift_speed":2,"normal_layer_exposure_time":2500,)"
      R"("bottom_layer_lift_height":1,"bottom_layer_lift_height2":2})";
  // The running task is the second entry, so taking the first would give Other.ctb. The result is
  // nothing although the reply is used; history_seen() tells that it arrived.
  EXPECT_EQ(parser.ingest(history(history_entry(other_task, "/media/usb/Other.ctb") + "," +
                                  history_entry(task, "/media/usb/My Part.ctb", slice)),
                          2000),
            SdcpIngest::nothing);
  EXPECT_TRUE(parser.history_seen());
  const PrinterSnapshot s = snapshot_at(parser, 2000);
  EXPECT_EQ(s.job.name, "My Part.ctb");
  EXPECT_EQ(s.job.file_path, "My Part.ctb");
  const tessaline::core::ResinPrintSettings& r = s.job.resin;
  EXPECT_FLOAT_EQ(r.layer_height_mm.value_or(0), 0.05f);
  EXPECT_EQ(r.bottom_layers.value_or(0), 3u);
  EXPECT_EQ(r.transition_layers.value_or(0), 2u);
  EXPECT_EQ(r.profile_name, "Grey");
  EXPECT_FLOAT_EQ(r.normal_exposure_s.value_or(0), 2.5f);
  EXPECT_FLOAT_EQ(r.normal.lift_mm[0].value_or(0), 4.0f);
  EXPECT_FLOAT_EQ(r.normal.lift_mm[1].value_or(0), 2.0f);
  EXPECT_FLOAT_EQ(r.normal.retract_mm[0].value_or(0), 4.5f);
  EXPECT_FALSE(r.bottom.lift_mm[0].has_value()) << "a first lift below the second is not read";

  // A later status of the same task keeps the settings.
  parser.ingest(resin({}), 3000);
  EXPECT_EQ(snapshot_at(parser, 3000).job.resin.bottom_layers.value_or(0), 3u);
  // Another task forgets them.
  parser.ingest(resin(Resin().with_task(other_task)), 4000);
  EXPECT_FALSE(parser.history_seen());
  EXPECT_FALSE(snapshot_at(parser, 4000).job.resin.bottom_layers.has_value());
  EXPECT_EQ(parser.task_id(), other_task);

  // A reply that comes when the status is no longer fresh is ignored.
  parser.ingest(history(history_entry(other_task, "/media/usb/Late.ctb")), 14000);
  // The entry names the current task, so its age is the reason: the last status came at 4000 and
  // is 10000 ms old, the age at which the printer also counts as offline.
  EXPECT_FALSE(parser.history_seen());
}

TEST(UniformationSdcpParser, PreviewPathOfTheTaskName) {
  EXPECT_EQ(ctb_preview_path("/media/usb/My Part.ctb").value_or(""), "/media/usb/My%20Part.ctb");
  EXPECT_EQ(ctb_preview_path("//media///emmc0/a/b.CTB").value_or(""), "/media/emmc0/a/b.CTB");
  EXPECT_EQ(ctb_preview_path("/media/emmc/%.ctb").value_or(""), "/media/emmc/%25.ctb");
  EXPECT_FALSE(ctb_preview_path("/tmp/My Part.ctb"));
  // Dot segments are refused, not resolved: this path has an accepted prefix and would still lead
  // out of /media/usb.
  EXPECT_FALSE(ctb_preview_path("/media/usb/../etc/x.ctb"));
  EXPECT_FALSE(ctb_preview_path("/media/usb/./x.ctb"));
  EXPECT_FALSE(ctb_preview_path("/media/usb/x.gcode"));
  EXPECT_FALSE(ctb_preview_path("media/usb/x.ctb"));
  EXPECT_FALSE(ctb_preview_path("/media/usb/a\\b.ctb"));
  EXPECT_FALSE(ctb_preview_path(""));
}

TEST(UniformationSdcpParser, FilamentStatusHandsTheConnectionOver) {
  Named parser;
  ASSERT_EQ(parser.ingest(status(R"({"CurrentStatus":[1],"TempOfNozzle":[210,205],"PrintInfo":{"Status":13}})"), 100),
            SdcpIngest::status);
  EXPECT_FALSE(parser.supports_resin_extensions(100));
  EXPECT_TRUE(parser.ready(100));
  const PrinterSnapshot s = snapshot_at(parser, 100);
  EXPECT_EQ(s.job.technology, tessaline::core::PrinterTechnology::fdm);
  EXPECT_EQ(s.job.phase, JobPhase::printing);
  EXPECT_FLOAT_EQ(s.job.nozzle_current_c, 205.0f);
  // Later resin statuses go to the filament parser as well.
  EXPECT_EQ(parser.ingest(resin({}), 200), SdcpIngest::status);
  EXPECT_EQ(snapshot_at(parser, 200).job.technology, tessaline::core::PrinterTechnology::fdm);
}

TEST(UniformationSdcpParser, FreshnessAndTheExposureCountdown) {
  Named parser;
  parser.ingest(resin({}), 100);
  parser.ingest(history(history_entry(task, "/media/usb/Part.ctb")), 200);
  // Lowering, then exposing the same layer soon after: the exposure has just begun.
  parser.ingest(resin(Resin().with_mode(2).with_layer(6), 1699999500), 1000);
  EXPECT_TRUE(parser.needs_layer_execution(1000));
  parser.ingest(resin(Resin().with_mode(3).with_layer(6), 1699999501), 1500);
  // Gives the printer's time in milliseconds, the layer and the exposure in milliseconds. The time
  // falls in the same second as the TimeStamp of the status just read, and the layer is the same.
  parser.ingest_layer_execution({1699999501000, 6, 2500}, 1500);
  EXPECT_FALSE(parser.needs_layer_execution(1500)) << "one execution per layer";

  // At an age of 2500 ms the exposure is still shown, one more and it is gone. remaining_ms is not
  // counted down: it is what was left at sampled_at_ms, so a reader has to subtract the time
  // passed since.
  PrinterSnapshot s = snapshot_at(parser, 1500 + 2500);
  ASSERT_TRUE(s.job.exposure.has_value());
  EXPECT_EQ(s.job.exposure->sampled_at_ms, 1500u);
  EXPECT_EQ(s.job.exposure->remaining_ms, 2500u);
  EXPECT_FALSE(s.job.exposure->live);
  s = snapshot_at(parser, 1500 + 2501);
  EXPECT_EQ(s.connection, ConnectionState::online);
  EXPECT_FALSE(s.job.exposure.has_value()) << "only shown while the status is recent";
  s = snapshot_at(parser, 1500 + 10000);
  EXPECT_EQ(s.connection, ConnectionState::offline);
  EXPECT_FALSE(s.job.available);

  // The next layer drops the execution.
  parser.ingest(resin(Resin().with_mode(2).with_layer(7)), 2000);
  // Going back from 11500 to 2000 does no harm, because taking a snapshot is a const call that
  // leaves the parser as it was. Layer 7 has no execution yet, so the need returns.
  EXPECT_TRUE(parser.needs_layer_execution(2000));
}

TEST(UniformationSdcpParser, LayerExecutionMustFitTheLayerAndTheClock) {
  struct Reading {
    const char* name;
    UniformationLayerExecution execution;
    bool accepted;
  };
  // The history began at 1699999000 s; the printer's clock stands at 1700000000 s.
  const Reading readings[] = {
      {"this layer, just logged", {1700000000000, 5, 2500}, true},
      {"another layer", {1700000000000, 6, 2500}, false},
      {"no exposure", {1700000000000, 5, 0}, false},
      {"before the task began", {1699998999000, 5, 2500}, false},
      {"more than two minutes old", {1699999879999, 5, 2500}, false},
      {"from the printer's future", {1700000002001, 5, 2500}, false},
  };
  for (const Reading& r : readings) {
    Named parser;
    parser.ingest(resin(Resin().with_mode(2)), 100);
    parser.ingest(history(history_entry(task, "/media/usb/Part.ctb")), 200);
    ASSERT_TRUE(parser.needs_layer_execution(200)) << r.name;
    parser.ingest_layer_execution(r.execution, 200);
    // Acceptance is seen by its effect: a reading that fits ends the need, a refused one leaves
    // the parser asking.
    EXPECT_EQ(parser.needs_layer_execution(200), !r.accepted) << r.name;
  }
}

}  // namespace
