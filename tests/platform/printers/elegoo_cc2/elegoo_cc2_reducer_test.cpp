// The CC2 reducer fed the printer's replies and pushes as its MQTT session
// receives them: the push sequence, replies matched to their request, the
// new-job and terminal-hold rules, and freshness.
#include "platform/printers/elegoo_cc2/elegoo_cc2_reducer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::JobPhase;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::ElegooCc2Reducer;
using tessaline::platform::ElegooCc2Result;
using Result = ElegooCc2Result;

// The serial the reducer is configured with. A reply that carries another "sn", even one differing
// only in letter case, is a mismatch; a reply without one is accepted.
constexpr const char* serial = "SN001";

// Wraps bare members in the envelope: message(1002, 4, "\"x\":1") gives
// {"id":4,"method":1002,"result":{"x":1}}. The id is 64 bits wide so that a test can send one that
// no longer fits in 32.
std::string message(std::uint32_t method, std::uint64_t id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"method":)" + std::to_string(method) + R"(,"result":{)" + result +
         "}}";
}

std::string status_reply(std::uint32_t id, const std::string& result) { return message(1002, id, result); }
std::string push(std::uint64_t id, const std::string& result) { return message(6000, id, result); }

// The running job that most tests start from. Later tests count on its numbers: 200 s elapsed,
// task "t-1", layer 5 of 50, nozzle 210.5 and bed 60. It has no outer braces because message()
// adds them.
const std::string printing =
    R"("machine_status":{"status":2,"sub_status":2075,"progress":40},)"
    R"("print_status":{"filename":"cube.gcode","print_duration":200,"remaining_time_sec":300,)"
    R"("current_layer":5,"total_layer":50,"task_id":"t-1"},)"
    R"("extruder":{"temperature":210.5,"target":210},"heater_bed":{"temperature":60,"target":60},)"
    R"("ztemperature_sensor":{"temperature":31},"fans":{"fan":{"speed":50}},)"
    R"("gcode_move_inf":{"x":10,"y":20,"z":0.4})";

class Cc2Reducer : public testing::Test {
 protected:
  // configure() also starts the reducer over, dropping the job and the push sequence. Tests that
  // loop over cases call this by hand to keep one row from affecting the next.
  void SetUp() override {
    tessaline::platform::ElegooIdentity identity;
    identity.model = "Centauri Carbon 2";
    identity.serial = serial;
    reducer.configure(7, identity);
  }

  // A full status at `now` (request id 1) that the reducer takes.
  void status_at(std::uint64_t now, const std::string& result = printing) {
    // A failed ASSERT leaves only this helper, not the calling test, so the checks after the call
    // still run and may fail as a result.
    ASSERT_EQ(reducer.apply(status_reply(1, result), now, 1), Result::status);
  }

  ElegooCc2Reducer reducer;
};

TEST_F(Cc2Reducer, FreshReducerIsConnecting) {
  const PrinterSnapshot snapshot = reducer.snapshot(1000);
  EXPECT_EQ(snapshot.printer_id, 7u);
  EXPECT_EQ(snapshot.connection, ConnectionState::connecting);
  EXPECT_FALSE(snapshot.job.available);
  EXPECT_FALSE(reducer.status_seen());
}

TEST_F(Cc2Reducer, FullStatusFillsEveryGroup) {
  status_at(1000);
  const PrinterSnapshot s = reducer.snapshot(1000);
  EXPECT_EQ(s.connection, ConnectionState::online);
  EXPECT_EQ(s.updated_at_ms, 1000u);
  EXPECT_EQ(s.job.phase, JobPhase::printing);
  EXPECT_TRUE(s.job.available);
  // The one filename in the status fills both the name and the path.
  EXPECT_EQ(s.job.name, "cube.gcode");
  EXPECT_EQ(s.job.file_path, "cube.gcode");
  EXPECT_FLOAT_EQ(s.job.progress_percent, 40.0f);
  EXPECT_EQ(s.job.elapsed_seconds, 200u);
  EXPECT_EQ(s.job.remaining_seconds, 300u);
  EXPECT_EQ(s.job.current_layer, 5);
  EXPECT_EQ(s.job.total_layers, 50);
  EXPECT_FLOAT_EQ(s.job.nozzle_current_c, 210.5f);
  EXPECT_FLOAT_EQ(s.job.bed_target_c, 60.0f);
  EXPECT_TRUE(s.job.chamber_current_known);
  EXPECT_FLOAT_EQ(s.job.fan_percent, 50.0f);
  EXPECT_TRUE(s.job.position_known);
  EXPECT_FLOAT_EQ(s.job.z_mm, 0.4f);
  // The single extruder group also appears as toolhead 0, so its temperatures are kept in two
  // places that must agree.
  EXPECT_EQ(s.job.toolhead_count, 1);
  EXPECT_EQ(s.job.active_toolhead, 0);
  EXPECT_TRUE(s.job.toolheads[0].present);
  EXPECT_FLOAT_EQ(s.job.toolheads[0].current_c, 210.5f);
  EXPECT_TRUE(s.job.toolheads[0].target_known);
}

// The third argument of apply() is the request id being awaited, and 0 means none, as for every
// push. Pushes are numbered separately from requests.
TEST_F(Cc2Reducer, PushSequence) {
  const std::string temperature = R"("extruder":{"temperature":200})";
  EXPECT_EQ(reducer.apply(push(3, temperature), 500, 0), Result::push_refused) << "no full status yet";
  status_at(1000);
  // After a full status the first push may carry any id, here 7, and each later one must be
  // exactly one higher. A repeated 8 is ignored without harm to the sequence. At 10 the missing 9
  // breaks it, and 11 and 12 are refused too, although they follow on, because changes have been
  // lost that only a full status can restore.
  const std::vector<std::pair<std::uint64_t, Result>> steps = {
      {7, Result::status},         {8, Result::status},         {8, Result::ignored},
      {10, Result::push_refused},  {11, Result::push_refused},  {12, Result::push_refused},
  };
  for (const auto& [id, result] : steps) EXPECT_EQ(reducer.apply(push(id, temperature), 1100, 0), result) << id;
  // The full status closes the gap, so the next push may again start at any id. 45 then skips 44
  // and breaks the new sequence.
  status_at(1200);
  EXPECT_EQ(reducer.apply(push(42, temperature), 1300, 0), Result::status) << "a new sequence";
  EXPECT_EQ(reducer.apply(push(43, temperature), 1300, 0), Result::status);
  EXPECT_EQ(reducer.apply(push(45, temperature), 1300, 0), Result::push_refused);
}

TEST_F(Cc2Reducer, FullStatusWithoutAGapKeepsTheSequence) {
  const std::string fan = R"("fans":{"fan":{"speed":10}})";
  status_at(1000);
  EXPECT_EQ(reducer.apply(push(20, fan), 1100, 0), Result::status);
  status_at(1200);
  // With no gap to close, the full status left the sequence at 20, so 21 was due and 22 reveals a
  // lost push.
  EXPECT_EQ(reducer.apply(push(22, fan), 1300, 0), Result::push_refused);
}

// Adding 1 to 4294967295 in 32 bits gives 0, which would make a push with id 0 look like the next
// in line.
TEST_F(Cc2Reducer, PushIdsAtTheTopOfTheRangeDoNotWrap) {
  const std::string fan = R"("fans":{"fan":{"speed":10}})";
  status_at(1000);
  EXPECT_EQ(reducer.apply(push(4294967294, fan), 1100, 0), Result::status);
  EXPECT_EQ(reducer.apply(push(4294967295, fan), 1100, 0), Result::status);
  EXPECT_EQ(reducer.apply(push(0, fan), 1100, 0), Result::push_refused) << "0 does not follow 4294967295";
  EXPECT_EQ(reducer.apply(push(4294967296, fan), 1100, 0), Result::malformed) << "not a u32";
}

TEST_F(Cc2Reducer, EmptyPushRecordsItsIdOnly) {
  status_at(1000);
  // A push with no known group changes nothing, but its id must still be recorded; otherwise 6
  // would look like a gap after it.
  EXPECT_EQ(reducer.apply(push(5, R"("other":{"x":1})"), 1100, 0), Result::ignored);
  EXPECT_EQ(reducer.apply(push(6, R"("fans":{"fan":{"speed":10}})"), 1100, 0), Result::status);
  EXPECT_EQ(reducer.apply(push(8, R"("fans":{"fan":{"speed":10}})"), 1100, 0), Result::push_refused);
}

TEST_F(Cc2Reducer, RepliesCountOnlyForTheAwaitedRequest) {
  struct Case {
    const char* name;
    std::string payload;
    std::uint32_t expected;
    Result result;
  };
  const std::string machine = R"("machine_status":{"status":1})";
  // A well-formed message that is not the awaited reply is ignored, while a broken one is
  // malformed. Both id and method must fit: a push whose id happens to be 4 does not answer
  // request 4. A status needs a machine_status group whose status fits in 16 bits.
  const Case cases[] = {
      {"another id", status_reply(4, machine), 5, Result::ignored},
      {"a reply on the status topic", status_reply(4, machine), 0, Result::ignored},
      {"a push on the response topic", push(4, machine), 4, Result::ignored},
      {"another method", message(1003, 4, machine), 4, Result::ignored},
      {"the awaited reply", status_reply(4, machine), 4, Result::status},
      {"attributes", message(1001, 9, R"("machine_model":"CC2")"), 9, Result::attributes},
      {"an error member, even null", R"({"id":4,"method":1002,"error":null,"result":{"machine_status":{"status":1}}})", 4,
       Result::malformed},
      {"a result array", R"({"id":4,"method":1002,"result":[]})", 4, Result::malformed},
      {"no id", R"({"method":1002,"result":{}})", 4, Result::malformed},
      {"a fractional method", R"({"id":4,"method":1002.5,"result":{}})", 4, Result::malformed},
      {"not JSON", "{", 4, Result::malformed},
      {"a status without machine_status", status_reply(4, R"("extruder":{})"), 4, Result::malformed},
      {"a machine status of 65536", status_reply(4, R"("machine_status":{"status":65536})"), 4, Result::malformed},
      {"exceptions that are no list", status_reply(4, R"("machine_status":{"status":1,"exception_status":3})"),
       4, Result::malformed},
      {"another serial", status_reply(4, R"("sn":"SN002","machine_status":{"status":1})"), 4,
       Result::serial_mismatch},
      {"the serial in another case", status_reply(4, R"("sn":"sn001","machine_status":{"status":1})"), 4,
       Result::serial_mismatch},
      {"our serial", status_reply(4, R"("sn":"SN001","machine_status":{"status":1})"), 4, Result::status},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(reducer.apply(c.payload, 1000, c.expected), c.result) << c.name;
  }
}

TEST_F(Cc2Reducer, AttributesNameTheModelAndFirmwareOnly) {
  EXPECT_EQ(reducer.apply(message(1001, 2, R"("machine_model":"","software_version":{"ota_version":"1.2"})"), 100, 2),
            Result::malformed);
  EXPECT_EQ(reducer.identity().firmware_version, "") << "a refused reply changes nothing";
  // The same attributes can also arrive unasked as method 6008, with no request awaited.
  EXPECT_EQ(reducer.apply(message(6008, 3, R"("machine_model":"CC2 Combo","software_version":{"ota_version":"1.2"})"),
                          100, 0),
            Result::attributes);
  EXPECT_EQ(reducer.identity().model, "CC2 Combo");
  EXPECT_EQ(reducer.identity().firmware_version, "1.2");
  EXPECT_EQ(reducer.snapshot(100).connection, ConnectionState::connecting) << "no status yet";
  // The attributes push had id 3, yet it neither starts the push sequence nor stands in for the
  // full status that must come first.
  EXPECT_EQ(reducer.apply(push(1, R"("fans":{})"), 100, 0), Result::push_refused) << "attributes start no sequence";
}

TEST_F(Cc2Reducer, MissingGroupsClearOnAFullStatusAndStayOnAPush) {
  status_at(1000);
  // The group is present but without a target. Merging goes member by member, so the target of 60
  // stays.
  EXPECT_EQ(reducer.apply(push(1, R"("heater_bed":{"temperature":61})"), 1100, 0), Result::status);
  PrinterSnapshot s = reducer.snapshot(1100);
  EXPECT_FLOAT_EQ(s.job.nozzle_current_c, 210.5f) << "a push leaves what it does not name";
  EXPECT_FLOAT_EQ(s.job.bed_current_c, 61.0f);
  EXPECT_FLOAT_EQ(s.job.bed_target_c, 60.0f);

  // A member that is present but unusable clears its value, unlike one that is absent: 600 is out
  // of range and "hot" is no number. The push as a whole is still accepted.
  EXPECT_EQ(reducer.apply(push(2, R"("extruder":{"temperature":600,"target":"hot"})"), 1200, 0), Result::status);
  s = reducer.snapshot(1200);
  EXPECT_FLOAT_EQ(s.job.nozzle_current_c, 0.0f) << "out of range";
  EXPECT_FALSE(s.job.nozzle_current_known);
  EXPECT_FALSE(s.job.nozzle_target_known);
  EXPECT_FALSE(s.job.toolheads[0].current_known);

  EXPECT_EQ(reducer.apply(push(3, R"("fans":5,"gcode_move_inf":[])"), 1300, 0), Result::status);
  s = reducer.snapshot(1300);
  EXPECT_FALSE(s.job.fan_known) << "a group that is no object clears";
  EXPECT_FALSE(s.job.position_known);

  // A full status is the complete picture, so the groups it leaves out are cleared, values as well
  // as known flags.
  status_at(1400, R"("machine_status":{"status":1})");
  s = reducer.snapshot(1400);
  EXPECT_FALSE(s.job.nozzle_current_known);
  EXPECT_FALSE(s.job.bed_current_known);
  EXPECT_FLOAT_EQ(s.job.bed_current_c, 0.0f);
  EXPECT_EQ(s.job.phase, JobPhase::idle);
}

TEST_F(Cc2Reducer, MachineStatusWordsAndExceptions) {
  status_at(1000, R"("machine_status":{"status":2,"sub_status":1405})");
  EXPECT_EQ(reducer.snapshot(1000).job.activity, tessaline::core::PrinterActivity::bed_heating);
  // A new status word forgets the old sub status.
  EXPECT_EQ(reducer.apply(push(1, R"("machine_status":{"status":1})"), 1100, 0), Result::status);
  // Without a sub status this reads as busy. Had the 1405 from the first status been kept, it
  // would read as bed heating with a normal condition.
  EXPECT_EQ(reducer.apply(push(2, R"("machine_status":{"status":2})"), 1200, 0), Result::status);
  EXPECT_EQ(reducer.snapshot(1200).job.condition, tessaline::core::PrinterCondition::busy);
  // Only the sub status is sent, so it is read together with the status 2 already held. A
  // non-empty exception list turns the otherwise normal condition into attention.
  EXPECT_EQ(reducer.apply(push(3, R"("machine_status":{"sub_status":2075,"exception_status":[7]})"), 1300, 0),
            Result::status);
  PrinterSnapshot s = reducer.snapshot(1300);
  EXPECT_EQ(s.job.phase, JobPhase::printing);
  EXPECT_EQ(s.job.condition, tessaline::core::PrinterCondition::attention);
  EXPECT_EQ(reducer.apply(push(4, R"("machine_status":{"progress":50})"), 1400, 0), Result::status);
  EXPECT_EQ(reducer.snapshot(1400).job.condition, tessaline::core::PrinterCondition::attention) << "until cleared";
  // An explicit null clears the exceptions; leaving the member out, as in the push before, keeps
  // them.
  EXPECT_EQ(reducer.apply(push(5, R"("machine_status":{"exception_status":null})"), 1500, 0), Result::status);
  EXPECT_EQ(reducer.snapshot(1500).job.condition, tessaline::core::PrinterCondition::normal);
  EXPECT_EQ(reducer.apply(push(6, R"("machine_status":{"status":2,"sub_status":1081,"progress":5})"), 1600, 0),
            Result::status);
  EXPECT_FALSE(reducer.snapshot(1600).job.progress_known) << "progress of a step that is not the print";
}

// The printer can go idle soon after a print ends, so the result is held for a while. No message
// arrives between the three snapshots: the time passed to snapshot() alone ends the hold. The
// print completes at 2000, and the phase turns idle at 4000, 2000 ms later.
TEST_F(Cc2Reducer, EndedJobIsHeldWhileThePrinterGoesIdle) {
  status_at(1000);
  EXPECT_EQ(reducer.apply(push(1, R"("machine_status":{"status":2,"sub_status":2077,"progress":100})"), 2000, 0),
            Result::status);
  EXPECT_EQ(reducer.apply(push(2, R"("machine_status":{"status":1})"), 2500, 0), Result::status);
  EXPECT_EQ(reducer.snapshot(2600).job.phase, JobPhase::completed);
  EXPECT_EQ(reducer.snapshot(3999).job.phase, JobPhase::completed);
  EXPECT_EQ(reducer.snapshot(4000).job.phase, JobPhase::idle);
}

TEST_F(Cc2Reducer, NewJobClearsTheOldJobsNumbersFirst) {
  status_at(1000);
  // Only a name and a duration arrive. The old job's 300 s remaining, layers 5 of 50 and 40
  // percent must go, while the new 3 s must survive, so the clearing has to come before the new
  // values are stored.
  EXPECT_EQ(reducer.apply(push(1, R"("print_status":{"filename":"other.gcode","print_duration":3})"), 1100, 0),
            Result::status);
  const PrinterSnapshot s = reducer.snapshot(1100);
  EXPECT_EQ(s.job.name, "other.gcode");
  EXPECT_EQ(s.job.elapsed_seconds, 3u);
  EXPECT_FALSE(s.job.remaining_known);
  EXPECT_EQ(s.job.current_layer, 0);
  EXPECT_EQ(s.job.total_layers, 0);
  EXPECT_FALSE(s.job.progress_known);
}

// A drop of up to 2 s counts as jitter: 198 + 2 is not below 200, so the job goes on, while 197 +
// 2 is 199 and starts a new one.
TEST_F(Cc2Reducer, DurationThatWentBackStartsANewJob) {
  struct Case {
    double duration;
    bool new_job;
  };
  // The running job has elapsed 200 s; 4294967295 + 2 must not wrap to 1.
  const Case cases[] = {{100, true}, {197, true}, {198, false}, {199, false}, {250, false}, {4294967295.0, false}};
  for (const Case& c : cases) {
    SetUp();
    status_at(1000);
    char duration[32];
    // "%.0f" prints whole digits with no fraction or exponent, so 4294967295 reaches the parser as
    // a plain integer.
    std::snprintf(duration, sizeof duration, "%.0f", c.duration);
    const std::string update = std::string(R"("print_status":{"print_duration":)") + duration + "}";
    ASSERT_EQ(reducer.apply(push(1, update), 1100, 0), Result::status);
    // The push carries no filename, so an empty name shows that the old job was cleared.
    EXPECT_EQ(reducer.snapshot(1100).job.name.empty(), c.new_job) << c.duration;
  }
}

TEST_F(Cc2Reducer, AnotherTaskIdIsANewJob) {
  status_at(1000);
  ASSERT_EQ(reducer.apply(push(1, R"("print_status":{"task_id":"t-1","print_duration":201})"), 1100, 0),
            Result::status);
  EXPECT_EQ(reducer.snapshot(1100).job.name, "cube.gcode");
  // The id comes as a number here and is still compared with the stored text "t-1". With no
  // filename in the push, the new job has no name yet.
  ASSERT_EQ(reducer.apply(push(2, R"("print_status":{"task_id":77})"), 1200, 0), Result::status);
  EXPECT_EQ(reducer.snapshot(1200).job.name, "");
  EXPECT_EQ(reducer.snapshot(1200).job.total_layers, 0);
}

// Each group ages from the last message that named it, and the connection from the last accepted
// status or push. One live group can therefore keep the printer online while the others turn
// unknown.
TEST_F(Cc2Reducer, SilentPrinterReadsOfflineAndStaleGroupsUnknown) {
  status_at(1000);
  ASSERT_EQ(reducer.apply(push(1, R"("extruder":{"temperature":205,"target":210})"), 9000, 0), Result::status);
  PrinterSnapshot s = reducer.snapshot(16001);
  EXPECT_EQ(s.connection, ConnectionState::online) << "the push is only 7 s old";
  EXPECT_TRUE(s.job.nozzle_current_known);
  EXPECT_FALSE(s.job.bed_current_known) << "the bed was last heard of 15001 ms ago";
  EXPECT_FALSE(s.job.position_known);
  EXPECT_FALSE(s.job.progress_known);
  EXPECT_FALSE(s.job.elapsed_known);

  // Now the push itself is 15001 ms old, as old as the bed reading was above, so the connection
  // goes offline and the nozzle values go with it.
  s = reducer.snapshot(24001);
  EXPECT_EQ(s.connection, ConnectionState::offline);
  EXPECT_FALSE(s.job.available);
  EXPECT_FALSE(s.job.nozzle_current_known);
  EXPECT_FALSE(s.job.toolheads[0].current_known);

  // 500 is earlier than both messages, so no age can be worked out, and the answer is offline
  // rather than fresh.
  EXPECT_EQ(reducer.snapshot(500).connection, ConnectionState::offline) << "a time before the status";
}

}  // namespace
