// The Anycubic report reducer fed reports as the printer publishes them:
// whole-message validation, per-type and per-part ages, the print job rules,
// the material boxes and the aging of every part in a snapshot.
#include "platform/printers/anycubic/anycubic_reports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

namespace anycubic = tessaline::platform::anycubic;
using anycubic::Reports;
using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::MaterialSlot;

// The defaults match the identity and credentials from SetUp; a test passes another model or
// device to get a topic of a foreign printer.
std::string topic(const std::string& type, const std::string& model = "20025", const std::string& device = "dev-42") {
  return "anycubic/anycubicCloud/v1/printer/public/" + model + "/" + device + "/" + type + "/report";
}

// Builds the payload from raw JSON pieces. Extra members such as "code" or "timestamp" go to the
// top level beside data, not into it: type "fan" with extra "code":200 gives
// {"type":"fan","action":"report","code":200,"data":...}.
std::string message(const std::string& type, const std::string& data, const std::string& extra = "",
                    const std::string& action = "report") {
  std::string out = R"({"type":")" + type + R"(","action":")" + action + R"(")";
  if (!extra.empty()) out += "," + extra;
  return out + R"(,"data":)" + data + "}";
}

// Holds one reducer together with the identity and credentials it checks topics against.
// googletest builds a new fixture for each test, so state carries over between the messages of one
// test but not between tests.
class AnycubicReports : public testing::Test {
 protected:
  void SetUp() override {
    identity.host = "192.168.1.40";
    identity.model_id = "20025";
    credentials.device_id = "dev-42";
  }

  // Sends a message whose topic and payload agree on the type; now is the receive time in
  // milliseconds. The result says whether the message was accepted, and not being accepted does
  // not always mean nothing was noted, as the video reports show.
  bool take(const std::string& type, const std::string& data, std::uint64_t now, const std::string& extra = "",
            const std::string& action = "report") {
    return reports.consume(topic(type), message(type, data, extra, action), identity, credentials, now);
  }

  bool print(const std::string& data, std::uint64_t now, const std::string& extra = "") {
    return take("print", data, now, extra);
  }

  anycubic::Identity identity;
  anycubic::Credentials credentials;
  Reports reports;
};

// The same good payload is sent on four topics, each wrong in one place: the device, the model,
// the type and an extra level at the end. It is accepted once the topic is right, so the earlier
// refusals were due to the topic.
TEST_F(AnycubicReports, TheTopicMustNameThisPrinterAndThePayloadsType) {
  const std::string payload = message("tempature", R"({"curr_nozzle_temp":200})");
  EXPECT_FALSE(reports.consume(topic("tempature", "20025", "dev-43"), payload, identity, credentials, 10));
  EXPECT_FALSE(reports.consume(topic("tempature", "20026"), payload, identity, credentials, 10));
  EXPECT_FALSE(reports.consume(topic("fan"), payload, identity, credentials, 10));
  EXPECT_FALSE(reports.consume(topic("tempature") + "/x", payload, identity, credentials, 10));
  EXPECT_FALSE(reports.job().nozzle_current_known);
  EXPECT_TRUE(reports.consume(topic("tempature"), payload, identity, credentials, 10));
  EXPECT_TRUE(reports.job().nozzle_current_known);
}

TEST_F(AnycubicReports, MessagesOutsideTheRulesAreRejectedWhole) {
  struct Case {
    const char* name;
    std::string type;
    std::string data;
    std::string extra;
    std::string action;
  };
  // One row for each rule, at or just past its limit. In the 400.5 row the nozzle value is fine
  // and comes first, yet it must not be applied, because the whole message is checked before
  // anything is stored. A "code" may be absent, but if present it must be the number 200.
  const Case cases[] = {
      {"unknown type", "status", R"({"curr_nozzle_temp":1})", "", "report"},
      {"action not allowed", "tempature", R"({"curr_nozzle_temp":1})", "", "push"},
      {"code not 200", "tempature", R"({"curr_nozzle_temp":1})", R"("code":500)", "report"},
      {"code as text", "tempature", R"({"curr_nozzle_temp":1})", R"("code":"200")", "report"},
      {"data not an object", "tempature", "[1]", "", "report"},
      {"temperature 400.5", "tempature", R"({"curr_nozzle_temp":200,"curr_hotbed_temp":400.5})", "", "report"},
      {"negative temperature", "tempature", R"({"curr_nozzle_temp":-1})", "", "report"},
      {"temperature as text", "tempature", R"({"curr_nozzle_temp":"200"})", "", "report"},
      {"timestamp 10000000000000", "tempature", R"({"curr_nozzle_temp":1})", R"("timestamp":10000000000000)", "report"},
      {"timestamp -1", "tempature", R"({"curr_nozzle_temp":1})", R"("timestamp":-1)", "report"},
      {"timestamp 1.5", "tempature", R"({"curr_nozzle_temp":1})", R"("timestamp":1.5)", "report"},
      {"fan 101", "fan", R"({"fan_speed_pct":101})", "", "report"},
      {"camera 2", "peripherie", R"({"camera":2})", "", "report"},
      {"stream URL a number", "peripherie", R"({"urls":{"rtspUrl":5}})", "", "report"},
      {"lights not a list", "light", R"({"lights":{"type":2,"status":1}})", "", "report"},
      {"light status 2", "light", R"({"lights":[{"type":2,"status":2}]})", "", "report"},
      {"box id 4", "multiColorBox", R"({"multi_color_box":[{"id":4}]})", "", "report"},
      {"slot index 1.5", "multiColorBox", R"({"multi_color_box":[{"id":0,"slots":[{"index":1.5}]}]})", "", "report"},
      {"loaded slot 4", "multiColorBox", R"({"multi_color_box":[{"id":0,"loaded_slot":4}]})", "", "report"},
      {"two colour channels", "multiColorBox", R"({"multi_color_box":[{"id":0,"slots":[{"index":0,"color":[255,0]}]}]})",
       "", "report"},
      {"material of 65 bytes", "multiColorBox",
       R"({"multi_color_box":[{"id":0,"slots":[{"index":0,"type":")" + std::string(65, 'P') + R"("}]}]})", "", "report"},
      {"print state a number", "print", R"({"state":3})", "", "report"},
      {"pause 0.5", "print", R"({"state":"printing","pause":0.5})", "", "report"},
      {"layers above total", "print", R"({"state":"printing","curr_layer":10,"total_layers":5})", "", "report"},
      {"layer 1.5", "print", R"({"state":"printing","curr_layer":1.5})", "", "report"},
      {"remaining over a year", "print", R"({"state":"printing","remain_time":525601})", "", "report"},
      {"project a text", "info", R"({"state":"busy","project":"x"})", "", "report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reducer for each row, so a refusal cannot come from the time order left by an earlier
    // message.
    Reports fresh;
    EXPECT_FALSE(fresh.consume(topic(c.type), message(c.type, c.data, c.extra, c.action), identity, credentials, 10));
    // Comparing all times with those of an untouched reducer shows that no type and no part was
    // marked as received.
    EXPECT_EQ(fresh.times(), Reports().times());
    EXPECT_FALSE(fresh.print_seen());
    EXPECT_FALSE(fresh.job().nozzle_current_known);
    EXPECT_TRUE(fresh.job().materials.slots.empty());
  }
}

TEST_F(AnycubicReports, ARejectedMessageLeavesEveryPartAsItWas) {
  ASSERT_TRUE(take("tempature", R"({"curr_nozzle_temp":200,"target_nozzle_temp":210})", 10));
  // The first value is valid and the second is text; 190 must not get in ahead of the refusal.
  EXPECT_FALSE(take("tempature", R"({"curr_nozzle_temp":190,"target_nozzle_temp":"hot"})", 20));
  EXPECT_EQ(reports.job().nozzle_current_c, 200.0f);
  // Entries from 8 on hold the receive time by message type, with "tempature" at offset 1; its
  // payload timestamp sits at index 1. Index 21 belongs to a nozzle reading. Both stay at 10, so
  // the refused message does not make old data look fresh.
  EXPECT_EQ(reports.times()[8 + 1], 10u);
  EXPECT_EQ(reports.times()[21], 10u);
}

// 400 is the inclusive upper limit, and a target of 0 is a known value, not a missing one.
TEST_F(AnycubicReports, TemperaturesTakeNumbersUpTo400AndNullForgetsThem) {
  ASSERT_TRUE(take("tempature",
                   R"({"curr_nozzle_temp":400,"target_nozzle_temp":0,"curr_hotbed_temp":60.5,"target_hotbed_temp":60,)"
                   R"("curr_chamber_temp":31})",
                   10));
  const JobState& job = reports.job();
  EXPECT_EQ(job.nozzle_current_c, 400.0f);
  EXPECT_TRUE(job.nozzle_target_known);
  EXPECT_EQ(job.bed_current_c, 60.5f);
  EXPECT_TRUE(job.chamber_current_known);
  // A null clears the known flag but leaves the last number, 31, in place, so a reader has to
  // check the flag before using the value. Forgetting is a change of its own and moves the part's
  // time to 20.
  ASSERT_TRUE(take("tempature", R"({"curr_chamber_temp":null})", 20));
  EXPECT_FALSE(reports.job().chamber_current_known);
  EXPECT_EQ(reports.job().chamber_current_c, 31.0f);
  EXPECT_EQ(reports.times()[25], 20u);
  // Nothing applicable: not accepted.
  EXPECT_FALSE(take("tempature", R"({"other":1})", 30));
}

TEST_F(AnycubicReports, PayloadTimestampsMayRepeatButNeverGoBack) {
  EXPECT_TRUE(take("tempature", R"({"curr_nozzle_temp":1})", 10, R"("timestamp":1700000000500)"));
  EXPECT_TRUE(take("tempature", R"({"curr_nozzle_temp":2})", 20, R"("timestamp":1700000000500)"));
  // Received later, but its payload timestamp is one below the stored 1700000000500, so it is
  // refused. Equal timestamps pass, as the message before it shows.
  EXPECT_FALSE(take("tempature", R"({"curr_nozzle_temp":3})", 30, R"("timestamp":1700000000499)"));
  // Without a timestamp: accepted, and the stored one stays.
  EXPECT_TRUE(take("tempature", R"({"curr_nozzle_temp":4})", 40));
  // The message without a timestamp updated the temperature but not the stored timestamp, so later
  // messages are still measured against it.
  EXPECT_EQ(reports.times()[1], 1700000000500u);
  EXPECT_EQ(reports.job().nozzle_current_c, 4.0f);
  // Another type keeps its own order.
  EXPECT_TRUE(take("fan", R"({"fan_speed_pct":5})", 50, R"("timestamp":1700000000001)"));
  // A receive time before the last one of this type is refused.
  EXPECT_FALSE(take("tempature", R"({"curr_nozzle_temp":5})", 39));
}

// Unlike the chamber temperature, the fan percentage is set back to 0 along with its flag. The
// message is accepted and the part's time moves on, since "unknown" is news as well.
TEST_F(AnycubicReports, FanNullIsAChangeToUnknown) {
  ASSERT_TRUE(take("fan", R"({"fan_speed_pct":55})", 10));
  EXPECT_TRUE(reports.job().fan_known);
  ASSERT_TRUE(take("fan", R"({"fan_speed_pct":null})", 20));
  EXPECT_FALSE(reports.job().fan_known);
  EXPECT_EQ(reports.job().fan_percent, 0.0f);
  EXPECT_EQ(reports.times()[16], 20u);
}

TEST_F(AnycubicReports, CameraAndItsStream) {
  ASSERT_TRUE(take("peripherie", R"({"camera":1,"urls":{"rtspUrl":"http://192.168.1.40:18088/flv"}})", 10));
  EXPECT_TRUE(reports.job().camera_supported);
  EXPECT_EQ(reports.camera_url(), "http://192.168.1.40:18088/flv");
  // Another host or port is not ours to sample: ignored, not rejected.
  EXPECT_TRUE(take("info", R"({"urls":{"rtspUrl":"http://192.168.1.41:18088/flv"},"camera":1})", 20));
  // Here the unusable URL is the sole content, so nothing can be applied and the message is not
  // accepted. The info report before it passed because it also carried the camera flag.
  EXPECT_FALSE(take("peripherie", R"({"urls":{"rtspUrl":"http://192.168.1.40:8080/flv"}})", 30));
  EXPECT_EQ(reports.camera_url(), "http://192.168.1.40:18088/flv");
  // A null URL withdraws the stream, in contrast to a foreign URL, which leaves the stored one
  // alone.
  ASSERT_TRUE(take("peripherie", R"({"urls":{"rtspUrl":null}})", 40));
  EXPECT_TRUE(reports.camera_url().empty());
  // The flag says no camera, but a usable stream URL is handled after it and switches support on
  // again.
  ASSERT_TRUE(take("peripherie", R"({"camera":0,"urls":{"rtspUrl":"http://192.168.1.40:18088/flv"}})", 50));
  EXPECT_TRUE(reports.job().camera_supported);  // the stream URL comes after the flag
  // Without a URL beside it the 0 stands, and it also drops the stream address stored by the
  // message before.
  ASSERT_TRUE(take("peripherie", R"({"camera":0})", 60));
  EXPECT_FALSE(reports.job().camera_supported);
  EXPECT_TRUE(reports.camera_url().empty());
}

TEST_F(AnycubicReports, LightsOfType2Only) {
  // The type 1 entry is skipped without spoiling the message, and the type 2 entry sets the state.
  ASSERT_TRUE(take("light", R"({"lights":[{"type":1,"status":1},{"type":2,"status":1}]})", 10));
  EXPECT_TRUE(reports.job().light_supported);
  EXPECT_TRUE(reports.job().light_on);
  // A single light may also come without the list, with type and status directly in data.
  ASSERT_TRUE(take("light", R"({"type":2,"status":0})", 20));
  EXPECT_FALSE(reports.job().light_on);
  // There is no type 2 entry, so nothing applies and the message is not accepted.
  EXPECT_FALSE(take("light", R"({"lights":[{"type":1,"status":1}]})", 30));
  // A null list is let through, unlike an object in its place, and the null status then withdraws
  // light support.
  ASSERT_TRUE(take("light", R"({"lights":null,"type":2,"status":null})", 40));
  EXPECT_FALSE(reports.job().light_supported);
}

// Slots are kept sorted by box and then by index, whatever order they arrive in. Box 1 comes first
// here with slots 3 and 2, yet the result is (0,0), (1,2), (1,3).
TEST_F(AnycubicReports, MaterialBoxesFillSortedSlots) {
  ASSERT_TRUE(take("multiColorBox",
                   R"({"multi_color_box":[{"id":1,"loaded_slot":2,"slots":[{"index":3,"type":"PETG","color":[255,0,16],)"
                   R"("consumables_percent":0},{"index":2,"type":"PLA","consumables_percent":0.5}]},)"
                   R"({"id":0,"slots":[{"index":0,"type":null,"consumables_percent":100}]}]})",
                   10));
  const std::vector<MaterialSlot>& slots = reports.job().materials.slots;
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].source_unit, 0);
  // A null type means nothing is loaded, even though 100 percent is reported for the slot.
  EXPECT_FALSE(slots[0].installed);
  EXPECT_EQ(slots[0].remaining_percent, 100);
  EXPECT_EQ(slots[1].source_slot, 2);
  EXPECT_TRUE(slots[1].feeding);
  // A fraction is cut down, so 0.5 becomes 0. A reported 0 is stored as -1 instead, as slots[2]
  // shows, so the two must not be treated alike.
  EXPECT_EQ(slots[1].remaining_percent, 0);
  EXPECT_EQ(slots[2].material, "PETG");
  EXPECT_TRUE(slots[2].installed);
  EXPECT_FALSE(slots[2].feeding);
  // The three channels are packed as RGBA with a full alpha: 255, 0, 16 give FF, 00, 10 and then
  // FF.
  EXPECT_EQ(slots[2].color, 0xFF0010FFu);
  EXPECT_EQ(slots[2].remaining_percent, -1);

  // The loaded slot moves; an empty list changes nothing.
  ASSERT_TRUE(take("multiColorBox", R"({"multi_color_box":[{"id":1,"loaded_slot":3}]})", 20));
  EXPECT_FALSE(reports.job().materials.slots[1].feeding);
  EXPECT_TRUE(reports.job().materials.slots[2].feeding);
  EXPECT_FALSE(take("multiColorBox", R"({"multi_color_box":[]})", 30));
  // A null list removes all boxes, whereas the empty list before it was not accepted and left them
  // in place.
  ASSERT_TRUE(take("multiColorBox", R"({"multi_color_box":null})", 40));
  EXPECT_TRUE(reports.job().materials.slots.empty());
}

TEST_F(AnycubicReports, EveryBoxAndSlotFits) {
  // Boxes 0 to 3 with slots 0 to 3: the 16 pairs there can be.
  std::string boxes = R"({"multi_color_box":[)";
  // Boxes and indexes are both written from high to low, so the ascending order checked below has
  // to come from sorting and not from arrival.
  for (int box = 3; box >= 0; --box) {
    boxes += std::string(box != 3 ? "," : "") + R"({"id":)" + std::to_string(box) +
             R"(,"slots":[{"index":3},{"index":2},{"index":1},{"index":0}]})";
  }
  ASSERT_TRUE(take("multiColorBox", boxes + "]}", 10));
  const std::vector<MaterialSlot>& slots = reports.job().materials.slots;
  ASSERT_EQ(slots.size(), 16u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Four slots to a box: entry 13 is box 3, slot 1.
    EXPECT_EQ(slots[i].source_unit, static_cast<int>(i / 4));
    EXPECT_EQ(slots[i].source_slot, static_cast<int>(i % 4));
  }
  // A known pair may still change when all 16 are held.
  EXPECT_TRUE(take("multiColorBox", R"({"multi_color_box":[{"id":3,"slots":[{"index":3,"type":"ABS"}]}]})", 20));
  EXPECT_EQ(reports.job().materials.slots.size(), 16u);
  EXPECT_EQ(reports.job().materials.slots[15].material, "ABS");
}

// Follows one printer through idle, two jobs and back to idle. A job id is the counter written as
// text and is given out when a job starts.
TEST_F(AnycubicReports, PrintJobsStartStopAndCount) {
  // An idle state marks the print part as seen but starts no job, so the first print below gets id
  // "1".
  ASSERT_TRUE(take("info", R"({"state":"free"})", 10));
  EXPECT_EQ(reports.job().phase, JobPhase::idle);
  EXPECT_TRUE(reports.print_seen());

  ASSERT_TRUE(print(R"({"state":"printing","filename":"cube.gcode","progress":12.5,"remain_time":30,)"
                    R"("curr_layer":3,"total_layers":100})",
                    20));
  // A copy, so the checks below look at this one message whatever comes later.
  JobState job = reports.job();
  EXPECT_EQ(job.phase, JobPhase::printing);
  EXPECT_EQ(job.job_id, "1");
  EXPECT_EQ(job.name, "cube.gcode");
  EXPECT_EQ(job.progress_percent, 12.5f);
  // remain_time is in minutes and the job holds seconds: 30 * 60 = 1800.
  EXPECT_EQ(job.remaining_seconds, 1800u);
  EXPECT_TRUE(job.remaining_known);
  EXPECT_EQ(job.current_layer, 3);
  EXPECT_EQ(reports.job_counter(), 1u);

  // The same file again is the same job; another file is a new one.
  ASSERT_TRUE(print(R"({"state":"printing","filename":"cube.gcode","progress":13})", 30));
  EXPECT_EQ(reports.job().job_id, "1");
  ASSERT_TRUE(print(R"({"state":"printing","filename":"gear.gcode"})", 40));
  EXPECT_EQ(reports.job().job_id, "2");
  EXPECT_FALSE(reports.job().progress_known);  // the new job starts clean

  // The printer goes idle while the job's last project shows it finished.
  ASSERT_TRUE(take("info", R"({"state":"free","last_project":{"state":"finished","filename":"gear.gcode","progress":100}})", 50));
  EXPECT_EQ(reports.job().phase, JobPhase::completed);
  EXPECT_EQ(reports.job().job_id, "2");
  EXPECT_EQ(reports.job().progress_percent, 100.0f);
  // A last project of another file: the job is over, the printer stands by.
  ASSERT_TRUE(take("info", R"({"state":"free","last_project":{"state":"finished","filename":"other.gcode"}})", 60));
  EXPECT_EQ(reports.job().phase, JobPhase::idle);
  EXPECT_TRUE(reports.job().job_id.empty());
  // Going idle empties the job id but not the counter, so the next job would be number 3 and no id
  // is used twice.
  EXPECT_EQ(reports.job_counter(), 2u);
}

// Temperature, fan, light, material slots and camera come from other reports than the job. They
// must outlive the reset that a new filename causes, or they would vanish until the printer sends
// them again.
TEST_F(AnycubicReports, ANewJobKeepsWhatBelongsToThePrinter) {
  ASSERT_TRUE(take("tempature", R"({"curr_nozzle_temp":215})", 10));
  ASSERT_TRUE(take("fan", R"({"fan_speed_pct":40})", 11));
  ASSERT_TRUE(take("light", R"({"type":2,"status":1})", 12));
  ASSERT_TRUE(take("multiColorBox", R"({"multi_color_box":[{"id":0,"slots":[{"index":0,"type":"PLA"}]}]})", 13));
  ASSERT_TRUE(take("peripherie", R"({"camera":1})", 14));
  ASSERT_TRUE(print(R"({"state":"printing","filename":"a.gcode","progress":50})", 20));
  ASSERT_TRUE(print(R"({"state":"printing","filename":"b.gcode"})", 30));
  const JobState& job = reports.job();
  // Shows that the reset really took place; otherwise the checks below would prove nothing.
  EXPECT_FALSE(job.progress_known);
  EXPECT_TRUE(job.nozzle_current_known);
  EXPECT_TRUE(job.fan_known);
  EXPECT_TRUE(job.light_on);
  EXPECT_EQ(job.materials.slots.size(), 1u);
  EXPECT_TRUE(job.camera_supported);
}

TEST_F(AnycubicReports, PauseRefinesTheState) {
  struct Case {
    const char* state;
    int pause;
    JobPhase phase;
  };
  // The pause number outranks the word: "paused" with 0 is printing, while "preheating" with 1 and
  // "printing" with 2 are paused. 3 leaves "preheating" as preparing. Ended jobs ignore it, so
  // "finished" with 2 stays completed, and a number without a meaning, 7, makes the phase unknown.
  // "stoped" is the spelling that is matched.
  const Case cases[] = {{"preheating", 0, JobPhase::preparing}, {"preheating", 3, JobPhase::preparing},
                        {"preheating", 1, JobPhase::paused},    {"printing", 2, JobPhase::paused},
                        {"paused", 0, JobPhase::printing},      {"finished", 2, JobPhase::completed},
                        {"stoped", 1, JobPhase::cancelled},     {"printing", 7, JobPhase::unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.pause));
    Reports fresh;
    ASSERT_TRUE(fresh.consume(topic("print"),
                              message("print", std::string(R"({"state":")") + c.state + R"(","pause":)" +
                                                   std::to_string(c.pause) + "}"),
                              identity, credentials, 10));
    EXPECT_EQ(fresh.job().phase, c.phase);
  }
  // A pause alone makes the state present.
  ASSERT_TRUE(print(R"({"pause":1})", 10));
  EXPECT_EQ(reports.job().phase, JobPhase::paused);
  // A message with neither a state word nor a filename still started a job.
  EXPECT_EQ(reports.job_counter(), 1u);
}

// The same 0 is read in two ways: while preheating it means no estimate yet, while printing it
// means no time left.
TEST_F(AnycubicReports, RemainingTimeWhilePreparingIsNotYetKnown) {
  ASSERT_TRUE(print(R"({"state":"preheating","remain_time":0})", 10));
  EXPECT_FALSE(reports.job().remaining_known);
  ASSERT_TRUE(print(R"({"state":"printing","remain_time":0})", 20));
  EXPECT_TRUE(reports.job().remaining_known);
  // A total of 0 sets no upper bound, so layer 500 is accepted here although layer 10 of 5 is
  // refused as a contradiction.
  ASSERT_TRUE(print(R"({"total_layers":0,"curr_layer":500})", 30));
  EXPECT_EQ(reports.job().current_layer, 500);
}

// The job can be fed by both print and info reports, so it keeps a timestamp of its own beside
// those of the two types.
TEST_F(AnycubicReports, PrintPartsKeepTheirOwnOrder) {
  // Sets the mark of the print part to 1700000000500. No info report has arrived yet, so the
  // refusal that follows cannot come from the order of info messages.
  ASSERT_TRUE(print(R"({"state":"printing","filename":"a.gcode"})", 100, R"("timestamp":1700000000500)"));
  // An info report carrying an older project is refused for the print part.
  EXPECT_FALSE(take("info", R"({"state":"busy","project":{"progress":5}})", 200, R"("timestamp":1700000000400)"));
  EXPECT_TRUE(take("info", R"({"state":"busy","project":{"progress":5}})", 200, R"("timestamp":1700000000600)"));
  EXPECT_EQ(reports.job().progress_percent, 5.0f);
  // An info report without a project leaves the job alone.
  EXPECT_TRUE(take("info", R"({"state":"busy","fan_speed_pct":3})", 300));
  // The report at 300 had a state but no project, so the time at index 19 stays at the 200 of the
  // last message that touched the job.
  EXPECT_EQ(reports.times()[19], 200u);
}

// A video report is never accepted as a change, so take returns false throughout; its effect shows
// in the two flags and in the receive time at index 15, which is 8 + 7.
TEST_F(AnycubicReports, VideoReportsOnlySetTheCaptureFlags) {
  EXPECT_FALSE(take("video", "{}", 10, R"("code":200,"state":"initSuccess")", "startCapture"));
  EXPECT_TRUE(reports.video_reported());
  EXPECT_TRUE(reports.capture_started());
  EXPECT_FALSE(take("video", "{}", 20, R"("code":200,"state":"done")", "stopCapture"));
  EXPECT_FALSE(reports.capture_started());
  // A failed start still counts as received, which moves the time to 30, but it does not set the
  // capture flag. For other types a code of 500 refuses the message before its time is stored.
  EXPECT_FALSE(take("video", "{}", 30, R"("code":500,"state":"done")", "startCapture"));
  EXPECT_FALSE(reports.capture_started());
  EXPECT_EQ(reports.times()[15], 30u);
  // Another action, or no state: nothing changes.
  EXPECT_FALSE(take("video", "{}", 40, R"("code":200,"state":"done")", "query"));
  EXPECT_FALSE(take("video", "{}", 50, R"("code":200)", "startCapture"));
  EXPECT_EQ(reports.times()[15], 30u);
}

// Most parts are confirmed at 1000 and the nozzle at 120000, so one snapshot can hold stale and
// fresh parts side by side.
TEST_F(AnycubicReports, SnapshotsAgeEachPartOnItsOwn) {
  ASSERT_TRUE(print(R"({"state":"printing","filename":"a.gcode","progress":40})", 1000));
  ASSERT_TRUE(take("fan", R"({"fan_speed_pct":40})", 1000));
  ASSERT_TRUE(take("light", R"({"type":2,"status":1})", 1000));
  ASSERT_TRUE(take("multiColorBox", R"({"multi_color_box":[{"id":0,"slots":[{"index":0,"type":"PLA"}]}]})", 1000));
  ASSERT_TRUE(take("peripherie", R"({"camera":1})", 1000));
  ASSERT_TRUE(take("tempature", R"({"curr_nozzle_temp":200})", 120000));

  // 121000 - 1000 is exactly 120000 ms, the greatest age that still counts as fresh.
  JobState job = reports.snapshot(121000);
  EXPECT_EQ(job.phase, JobPhase::printing);  // exactly 120000 ms: still shown
  EXPECT_TRUE(job.fan_known);

  // One millisecond more makes the parts from 1000 stale. The job then loses its name, id and
  // progress together with its phase, so no half-known job is shown.
  job = reports.snapshot(121001);
  EXPECT_EQ(job.phase, JobPhase::unknown);
  EXPECT_TRUE(job.name.empty());
  EXPECT_TRUE(job.job_id.empty());
  EXPECT_FALSE(job.progress_known);
  EXPECT_FALSE(job.fan_known);
  EXPECT_FALSE(job.light_supported);
  EXPECT_TRUE(job.materials.slots.empty());
  EXPECT_TRUE(job.nozzle_current_known);  // confirmed 1001 ms before
  EXPECT_TRUE(job.camera_supported);      // never aged
  // A snapshot from before a part's time counts it stale too.
  EXPECT_FALSE(reports.snapshot(500).nozzle_current_known);
  // The reducer itself still holds everything.
  EXPECT_EQ(reports.job().phase, JobPhase::printing);
}

// clear forgets the times as well, so the same receive time of 10 is taken again below.
TEST_F(AnycubicReports, ClearKeepsOnlyTheJobCounter) {
  ASSERT_TRUE(print(R"({"state":"printing","filename":"a.gcode"})", 10));
  reports.clear();
  EXPECT_FALSE(reports.print_seen());
  EXPECT_EQ(reports.times(), Reports().times());
  ASSERT_TRUE(print(R"({"state":"printing","filename":"a.gcode"})", 10));
  // Without the clear, the same filename would have continued job "1". The counter survives, so an
  // id from before the clear is not given to a new job.
  EXPECT_EQ(reports.job().job_id, "2");
}

}  // namespace
