/*
 * Feeds hand-written printer replies to the status parser and checks the job snapshot that comes
 * out. Tests write just the status members they care about: job_of wraps them through reply, which
 * adds a ready webhooks object, and parse_text calls the parser with a fixed printer id and time.
 * Tool names, fallback estimates and layer totals, the preview and the light to watch enter
 * through the parse context instead. A recurring rule is that a value of the wrong type or out of
 * range reads as unknown or gives way to the next source. Table rows put their name or JSON text
 * into the failure message.
 */
#include "platform/printers/moonraker/moonraker_status_parser.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json/trace_json.h"

namespace {

using namespace tessaline::platform;
using tessaline::core::JobKind;
using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::PrinterActivity;
using tessaline::core::PrinterCondition;

MoonrakerStatusParseResult parse_text(const std::string& body,
                                      const MoonrakerStatusParseContext& context = {}) {
  // The 7 and 1234 come back as printer_id and updated_at_ms, which ReplyGates checks.
  return parse_moonraker_status(body.data(), body.size(), 7, 1234, context);
}

// An object-query reply of a ready printer whose status holds these members.
std::string reply(const std::string& status_members) {
  // Members are pasted in without outer braces. The comma is added only when there are some, as a
  // trailing comma would make the JSON invalid and fail the test for the wrong reason.
  std::string status = R"("webhooks":{"state":"ready","state_message":"Printer is ready"})";
  if (!status_members.empty()) status += "," + status_members;
  return R"({"result":{"eventtime":12345.6,"status":{)" + status + "}}}";
}

JobState job_of(const std::string& status_members, const MoonrakerStatusParseContext& context = {}) {
  const MoonrakerStatusParseResult result = parse_text(reply(status_members), context);
  // EXPECT does not stop the test, so after a failed parse the caller's checks still run, on a job
  // left at its defaults. Look at this failure first.
  EXPECT_TRUE(result.parsed && result.ready) << status_members;
  return result.snapshot.job;
}

std::string printing(const std::string& file = "part.gcode") {
  // Returns a bare member rather than a full object, so callers append more with a leading comma.
  // The file name is not escaped and must not contain quotes or backslashes.
  return R"("print_stats":{"state":"printing","filename":")" + file + R"("})";
}

TEST(MoonrakerStatusParser, ReplyGates) {
  struct Case {
    std::string body;
    bool parsed;
  };
  // There are two ways to fail. Without an object at result.status the reply is not parsed at all;
  // with one, but with a webhooks state that is missing or not exactly "ready", it is parsed but
  // not ready. The capital letter in "Ready" is enough for that.
  const Case not_ready[] = {
      {"", false},
      {"not json", false},
      {R"({"result":{}})", false},
      {R"({"result":{"status":[]}})", false},
      {R"({"result":"x","status":{}})", false},
      {R"({"result":{"status":{}}})", true},
      {R"({"result":{"status":{"webhooks":{"state":"startup"}}}})", true},
      {R"({"result":{"status":{"webhooks":{"state":"Ready"}}}})", true},
  };
  for (const Case& c : not_ready) {
    const auto result = parse_text(c.body);
    EXPECT_EQ(result.parsed, c.parsed) << c.body;
    EXPECT_FALSE(result.ready) << c.body;
    // The id passed in was 7, so 0 shows that the snapshot keeps its defaults until the printer is
    // ready.
    EXPECT_EQ(result.snapshot.printer_id, 0u) << c.body;
    EXPECT_FALSE(result.snapshot.job.available) << c.body;
  }
  // A null body of length 0 has to be refused without being read.
  EXPECT_FALSE(parse_moonraker_status(nullptr, 0, 7, 1, {}).parsed);

  const auto ready = parse_text(reply(""));
  EXPECT_TRUE(ready.parsed && ready.ready);
  EXPECT_EQ(ready.snapshot.printer_id, 7u);
  EXPECT_EQ(ready.snapshot.connection, tessaline::core::ConnectionState::online);
  EXPECT_EQ(ready.snapshot.message, "Connected");
  EXPECT_EQ(ready.snapshot.updated_at_ms, 1234u);
  // Ready without print_stats still means an available job, just one of unknown phase. -1 stands
  // for no toolhead, because 0 is a real tool.
  EXPECT_TRUE(ready.snapshot.job.available);
  EXPECT_EQ(ready.snapshot.job.phase, JobPhase::unknown);
  EXPECT_EQ(ready.snapshot.job.active_toolhead, -1);
  EXPECT_EQ(ready.snapshot.job.materials.compatibility_slot.source_unit, -1);
}

TEST(MoonrakerStatusParser, PhasesAndNames) {
  // State words are matched case-sensitively, and an unrecognised or empty one is unknown rather
  // than idle.
  const std::pair<const char*, JobPhase> phases[] = {
      {"standby", JobPhase::idle},       {"printing", JobPhase::printing}, {"paused", JobPhase::paused},
      {"complete", JobPhase::completed}, {"error", JobPhase::failed},      {"cancelled", JobPhase::cancelled},
      {"Printing", JobPhase::unknown},   {"", JobPhase::unknown},
  };
  for (const auto& [text, phase] : phases) EXPECT_EQ(moonraker_phase(text), phase) << text;

  // The name is what follows the last slash, minus one exact ".gcode" ending. So x.gcode.gcode
  // loses only its last ending, part.GCODE keeps its own, and b.bgcode stays whole because no dot
  // stands right before its "gcode".
  const std::pair<const char*, const char*> names[] = {
      {"dir/sub/part.gcode", "part"},
      {"part.GCODE", "part.GCODE"},
      {"a/b.bgcode", "b.bgcode"},
      {".gcode", ""},
      {"dir/", ""},
      {"x.gcode.gcode", "x.gcode"},
  };
  for (const auto& [path, name] : names) {
    const JobState job = job_of(R"("print_stats":{"state":"complete","filename":")" + std::string(path) +
                                R"(","message":"m"})");
    EXPECT_EQ(job.file_path, path);
    EXPECT_EQ(job.name, name) << path;
    EXPECT_EQ(job.phase, JobPhase::completed);
    EXPECT_EQ(job.message, "m");
  }

  MoonrakerStatusParseContext context;
  // Comparing shared pointers compares addresses, so equal bytes in a second buffer would not
  // pass.
  context.preview = std::make_shared<const std::vector<std::uint8_t>>(3, 0xAB);
  EXPECT_EQ(job_of("", context).preview, context.preview);  // shared, not copied
}

TEST(MoonrakerStatusParser, ProgressAndTimes) {
  // This estimate belongs to part.gcode, so it counts only in rows whose print_stats names the
  // same file.
  const std::string same_file =
      R"("virtual_sdcard":{"progress":0.25,"cur_print_data":{"filename":"part.gcode","metadata":{"estimated_time":3600}}})";
  struct Case {
    const char* name;
    std::string status;
    std::uint32_t context_estimate;
    bool progress_known;
    float progress;
    bool elapsed_known;
    std::uint32_t elapsed;
    bool remaining_known;
    std::uint32_t remaining;
  };
  // Remaining time is the estimate minus whole elapsed seconds: 3600 - 600 = 3000 from the file's
  // metadata, or 90 - 60 = 30 from the context when the file names differ. At 700 of 600 seconds
  // it is unknown, since an unsigned subtraction would wrap to a huge number. A completed job has
  // none, though 600 - 10 would give 590. A duration of 4294967296 is one more than uint32_t
  // holds, so it is refused. Progress of 2 is also refused, not cut down to 100 percent.
  const Case cases[] = {
      {"file metadata estimate and SD progress",
       R"("print_stats":{"state":"printing","filename":"part.gcode","print_duration":600.5},)" + same_file, 0,
       true, 25.0f, true, 600, true, 3000},
      {"file estimate wins over the context's",
       R"("print_stats":{"state":"paused","filename":"part.gcode","print_duration":600.5},)" + same_file, 100,
       true, 25.0f, true, 600, true, 3000},
      {"context estimate; display progress first without metadata",
       R"("print_stats":{"state":"printing","filename":"other.gcode","print_duration":60},)" + same_file +
           R"(,"display_status":{"progress":0.5})",
       90, true, 50.0f, true, 60, true, 30},
      {"paused job past its estimate",
       R"("print_stats":{"state":"paused","filename":"x","print_duration":700},"virtual_sdcard":{"progress":2})",
       600, false, 0.0f, true, 700, false, 0},
      {"completed job: no remaining time",
       R"("print_stats":{"state":"complete","print_duration":10},"virtual_sdcard":{"progress":1})", 600, true,
       100.0f, true, 10, false, 0},
      {"negative duration", R"("print_stats":{"state":"printing","print_duration":-1})", 600, false, 0.0f,
       false, 0, false, 0},
      {"duration beyond 32 bits", R"("print_stats":{"state":"printing","print_duration":4294967296})", 0,
       false, 0.0f, false, 0, false, 0},
      {"bad display progress falls back to SD",
       R"("display_status":{"progress":-0.1},"virtual_sdcard":{"progress":0.75})", 0, true, 75.0f, false, 0,
       false, 0},
  };
  for (const Case& c : cases) {
    MoonrakerStatusParseContext context;
    context.estimated_seconds = c.context_estimate;
    const JobState job = job_of(c.status, context);
    EXPECT_EQ(job.progress_known, c.progress_known) << c.name;
    // Values are checked even where their flag is false: an unknown value has to read 0, not carry
    // the number that was rejected.
    EXPECT_FLOAT_EQ(job.progress_percent, c.progress) << c.name;
    EXPECT_EQ(job.elapsed_known, c.elapsed_known) << c.name;
    EXPECT_EQ(job.elapsed_seconds, c.elapsed) << c.name;
    EXPECT_EQ(job.remaining_known, c.remaining_known) << c.name;
    EXPECT_EQ(job.remaining_seconds, c.remaining) << c.name;
  }
  const tessaline::core::JsonTree status(cJSON_Parse(R"({"display_status":{"progress":0.4}})"));
  // The helper returns the fraction, 0.4, while the job holds a percentage. For a null status it
  // returns 0, which a caller cannot tell from a print that has just begun.
  EXPECT_DOUBLE_EQ(moonraker_progress(status.get()), 0.4);
  EXPECT_DOUBLE_EQ(moonraker_progress(nullptr), 0.0);
}

TEST(MoonrakerStatusParser, Layers) {
  struct Case {
    std::string status;
    std::uint16_t context_total;
    std::uint16_t current;
    std::uint16_t total;
  };
  // Sources are tried in order: print_stats.info, then virtual_sdcard, then for the total the
  // context. A 0 in print_stats counts as not reported, so the first row falls through to 5 of 90,
  // while the second keeps 3 of 80. Layer counts must be whole and fit uint16_t, which rules out
  // 2.5 and 65536. In the last row the metadata's 120 beats the context's 42 because its file name
  // matches the one from printing().
  const Case cases[] = {
      {R"("print_stats":{"info":{"current_layer":0,"total_layer":0}},"virtual_sdcard":{"layer":5,"layer_count":90})",
       0, 5, 90},
      {R"("print_stats":{"info":{"current_layer":3,"total_layer":80}},"virtual_sdcard":{"layer":5,"layer_count":90})",
       0, 3, 80},
      {R"("print_stats":{"info":{"total_layer":0}})", 42, 0, 42},
      {R"("print_stats":{"info":{"current_layer":2.5,"total_layer":65536}})", 0, 0, 0},
      {printing() +
           R"(,"virtual_sdcard":{"cur_print_data":{"filename":"part.gcode","metadata":{"layer_count":120}}})",
       42, 0, 120},
  };
  for (const Case& c : cases) {
    MoonrakerStatusParseContext context;
    context.total_layers = c.context_total;
    const JobState job = job_of(c.status, context);
    EXPECT_EQ(job.current_layer, c.current) << c.status;
    EXPECT_EQ(job.total_layers, c.total) << c.status;
  }
}

TEST(MoonrakerStatusParser, TemperaturesPositionMotion) {
  MoonrakerStatusParseContext context;
  context.tool_objects = {"extruder", "extruder1"};
  // The chamber sensor has no fixed object name, so the parser reads whichever object is named
  // here. Without a name the chamber temperature stays unknown, as in the plain case below.
  context.chamber_sensor_object = "temperature_sensor chamber";
  // Neither tool reports an active_pin, so toolhead.extruder names the active tool. That is
  // extruder1, so the nozzle must read 210.5 and 215 rather than the 20 and 0 of the first tool.
  const JobState job = job_of(
      R"("toolhead":{"extruder":"extruder1","position":[10.5,20,1e999,0],"homed_axes":"xyz"},
         "extruder":{"temperature":20,"target":0},"extruder1":{"temperature":210.5,"target":215},
         "heater_bed":{"temperature":60.2,"target":60,"power":0.35},
         "temperature_sensor chamber":{"temperature":35},
         "motion_report":{"live_velocity":120.5},"gcode_move":{"speed_factor":1.5,"extrude_factor":0.95})",
      context);
  EXPECT_EQ(job.active_toolhead, 1);
  EXPECT_TRUE(job.nozzle_current_known && job.nozzle_target_known);
  EXPECT_FLOAT_EQ(job.nozzle_current_c, 210.5f);
  EXPECT_FLOAT_EQ(job.nozzle_target_c, 215.0f);
  EXPECT_FLOAT_EQ(job.bed_current_c, 60.2f);
  EXPECT_FLOAT_EQ(job.bed_target_c, 60.0f);
  EXPECT_FLOAT_EQ(job.bed_power, 0.35f);
  EXPECT_TRUE(job.bed_current_known && job.bed_target_known && job.bed_power_known);
  EXPECT_TRUE(job.chamber_current_known);
  EXPECT_FLOAT_EQ(job.chamber_current_c, 35.0f);
  // z counts as known although 1e999 is too large for a double: it is a JSON number, and only its
  // value is replaced.
  EXPECT_TRUE(job.position_known && job.x_known && job.y_known && job.z_known);
  EXPECT_FLOAT_EQ(job.x_mm, 10.5f);
  EXPECT_FLOAT_EQ(job.y_mm, 20.0f);
  EXPECT_EQ(job.z_mm, 0.0f);  // not finite
  EXPECT_EQ(job.homed_axes, "xyz");
  EXPECT_FLOAT_EQ(job.velocity_mm_s, 120.5f);
  // Factors become percentages, so 1.5 reads as 150. Unlike job progress, a value above 100 is
  // legitimate here.
  EXPECT_FLOAT_EQ(job.speed_percent, 150.0f);  // not clamped
  EXPECT_FLOAT_EQ(job.flow_percent, 95.0f);

  // Without tool objects the plain "extruder" object is the nozzle; numbers
  // beyond float range read as 0 but known.
  const JobState plain = job_of(
      R"("extruder":{"temperature":1e300,"target":"x"},"toolhead":{"position":[1,"y"]},"heater_bed":[])");
  EXPECT_TRUE(plain.nozzle_current_known);
  EXPECT_EQ(plain.nozzle_current_c, 0.0f);
  EXPECT_FALSE(plain.nozzle_target_known);
  EXPECT_FALSE(plain.bed_current_known);
  EXPECT_FALSE(plain.chamber_current_known);
  // x is a number, but y is text and z is absent. The position as a whole needs all three axes,
  // while each axis keeps its own flag.
  EXPECT_FALSE(plain.position_known);
  EXPECT_TRUE(plain.x_known);
  EXPECT_FALSE(plain.y_known);
  EXPECT_FALSE(plain.speed_known);

  // Two active pins: no active toolhead and no nozzle temperature at all.
  const JobState pins = job_of(
      R"("extruder":{"temperature":200,"active_pin":true},"extruder1":{"temperature":201,"active_pin":true})",
      context);
  EXPECT_EQ(pins.active_toolhead, -1);
  // Showing 200 or 201 here would mean guessing between the two tools.
  EXPECT_FALSE(pins.nozzle_current_known);
}

TEST(MoonrakerStatusParser, Fan) {
  struct Case {
    const char* name;
    std::string status;
    bool known;
    float percent;
  };
  // Speeds must lie between 0 and 1, and a bad one passes the decision to the next candidate, so
  // 1.5 on fan gives way to print_fan's 0.25. Pin fans also depend on fan0_min: with 128 a pin
  // value of 0.5 reads as 0 percent, and with 55 full power still reads as 100. Minimums of 0 and
  // 255 are ignored, leaving 0.5 at 50 percent. An enable pin at 0 forces 0 percent, but the fan
  // still counts as known.
  const Case cases[] = {
      {"plain fan", R"("fan":{"speed":0.4},"fan_generic part_fan":{"speed":1})", true, 40.0f},
      {"invalid fan skipped", R"("fan":{"speed":1.5},"fan_generic print_fan":{"speed":0.25})", true, 25.0f},
      {"none valid", R"("fan":{"speed":1.5},"fan_generic fan0":{"speed":-0.1},"output_pin fan0":[])", false,
       0.0f},
      {"pin below minimum", R"("output_pin fan0":{"value":0.5},"gcode_macro PRINTER_PARAM":{"fan0_min":128})",
       true, 0.0f},
      {"pin rescaled", R"("output_pin fan0":{"value":1},"gcode_macro PRINTER_PARAM":{"fan0_min":55})", true,
       100.0f},
      {"pin without minimum", R"("output_pin fan0":{"value":0.5},"gcode_macro PRINTER_PARAM":{"fan0_min":0})",
       true, 50.0f},
      {"minimum out of range",
       R"("pwm_tool fan0":{"value":0.5},"gcode_macro PRINTER_PARAM":{"fan0_min":255})", true, 50.0f},
      {"pin disabled", R"("output_pin fan0":{"value":0.5},"output_pin fan0_en":{"value":0})", true, 0.0f},
  };
  for (const Case& c : cases) {
    const JobState job = job_of(c.status);
    EXPECT_EQ(job.fan_known, c.known) << c.name;
    // The tolerance absorbs rounding from the conversion of a fraction to a float percentage.
    EXPECT_NEAR(job.fan_percent, c.percent, 1e-4) << c.name;
  }

  // Precedence: with every candidate from position i on reporting its own
  // speed, candidate i decides.
  const std::pair<const char*, const char*> table[] = {
      {"fan", "speed"},
      {"fan_generic part_fan", "speed"},
      {"fan_generic partfan", "speed"},
      {"fan_generic part_cooling_fan", "speed"},
      {"fan_generic part_cooling", "speed"},
      {"fan_generic print_fan", "speed"},
      {"fan_generic print_cooling", "speed"},
      {"fan_generic fan0", "speed"},
      {"output_pin fan0", "value"},
      {"pwm_tool fan0", "value"},
  };
  const std::size_t rows = std::size(table);
  // Row i reports (i + 1) / 20, so every candidate has its own speed within the valid range.
  // Starting at row 2, partfan reports 0.15, the rows after it report 0.2 and up, and 15 percent
  // proves that partfan won. No fan0_min is sent, so the pin rows are not rescaled.
  for (std::size_t first = 0; first < rows; ++first) {
    std::string status;
    for (std::size_t i = first; i < rows; ++i) {
      if (!status.empty()) status += ",";
      status += "\"" + std::string(table[i].first) + "\":{\"" + table[i].second +
                "\":" + std::to_string(static_cast<double>(i + 1) / 20.0) + "}";
    }
    const JobState job = job_of(status);
    EXPECT_TRUE(job.fan_known) << table[first].first;
    EXPECT_NEAR(job.fan_percent, static_cast<float>(first + 1) * 5.0f, 1e-4) << table[first].first;
  }
}

TEST(MoonrakerStatusParser, ChamberLight) {
  struct Case {
    std::uint8_t kind;
    std::string light;
    bool pending;
    bool target_on;
    bool supported;
    bool on;
    bool light_pending;
  };
  // Kind 1 reads color_data and kind 2 reads value, and a light without usable data of its kind is
  // unsupported. One lit channel in any pixel means on, entries that are not arrays are skipped,
  // and tiny levels such as 0.0005 or 0.001 still count as off. An empty color_data is supported
  // but off. A pending request survives only while the light is supported and not yet in the asked
  // state, so a value of "on", being text, drops it.
  const Case cases[] = {
      {1, R"({"color_data":[[0,0,0,0.0005]]})", false, false, true, false, false},
      {1, R"({"color_data":[[0,0.2,0,0]]})", false, false, true, true, false},
      {1, R"({"color_data":[5,[0,0,0,0],[0,0,1,0]]})", false, false, true, true, false},
      {1, R"({"color_data":[]})", true, true, true, false, true},
      {1, R"({"value":1})", false, false, false, false, false},
      {2, R"({"value":0.5})", true, true, true, true, false},  // already in the asked state
      {2, R"({"value":0.001})", true, true, true, false, true},
      {2, R"({"value":"on"})", true, true, false, false, false},
      {2, R"([])", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    MoonrakerStatusParseContext context;
    context.chamber_light_kind = c.kind;
    context.chamber_light_object = "led chamber_light";
    context.chamber_light_pending = c.pending;
    context.chamber_light_target_on = c.target_on;
    const JobState job = job_of(R"("led chamber_light":)" + c.light, context);
    EXPECT_EQ(job.light_supported, c.supported) << c.light;
    EXPECT_EQ(job.light_on, c.on) << c.light;
    EXPECT_EQ(job.light_pending, c.light_pending) << c.light;
    // The asked state is passed on only while the request is pending; once it is reached or the
    // light is unsupported, this reads false.
    EXPECT_EQ(job.light_target_on, c.light_pending && c.target_on) << c.light;
  }
}

TEST(MoonrakerStatusParser, MachineActivity) {
  const std::string idle = R"("print_stats":{"state":"standby"})";
  // The result starts with a comma, so it can only follow another member such as idle.
  const auto machine = [](const std::string& members) {
    return R"(,"machine_state_manager":{)" + members + "}";
  };
  struct Case {
    const char* name;
    std::string status;
    PrinterActivity activity;
    std::uint8_t step;
    int toolhead;
    PrinterCondition condition;
    JobKind kind;
    bool preferred;
  };
  const auto none = PrinterActivity::none;
  const auto normal = PrinterCondition::normal;
  const auto busy = PrinterCondition::busy;
  const auto print = JobKind::print;
  const auto calibration = JobKind::calibration;
  // The code counts only in standby or while printing, and has to be a whole number below 65536.
  // In standby a main_state of 0 cancels it, but a missing main_state does not. A recognised
  // activity makes a standby printer busy, while a printing one stays normal. Levelling and
  // calibrating change the job kind to calibration; bed heating does not. Codes 320 to 323 carry
  // the tool as code - 320, so 322 is tool 2, and 324 is already unknown. The last column is true
  // for any accepted code, even 0 or 999, which name no activity.
  const Case cases[] = {
      {"idle main state 0", idle + machine(R"("action_code":257,"main_state":0)"), none, 0, -1, normal, print,
       false},
      {"idle bed heating", idle + machine(R"("action_code":257)"), PrinterActivity::bed_heating, 4, -1, busy,
       print, true},
      {"idle bed levelling", idle + machine(R"("action_code":258,"main_state":1)"),
       PrinterActivity::bed_leveling, 5, -1, busy, calibration, true},
      {"idle calibrating tool 2", idle + machine(R"("action_code":322)"), PrinterActivity::calibrating, 3, 2,
       busy, calibration, true},
      {"idle preparing", idle + machine(R"("action_code":136)"), PrinterActivity::preparing, 1, -1, busy,
       print, true},
      {"printing filament change", printing() + machine(R"("action_code":132)"),
       PrinterActivity::filament_changing, 2, -1, normal, print, true},
      {"unknown code", idle + machine(R"("action_code":999)"), none, 0, -1, normal, print, true},
      {"fractional code", idle + machine(R"("action_code":2.5)"), none, 0, -1, normal, print, false},
      {"code out of range", idle + machine(R"("action_code":65536)"), none, 0, -1, normal, print, false},
      {"paused ignores code", R"("print_stats":{"state":"paused"})" + machine(R"("action_code":2)"), none, 0,
       -1, normal, print, false},
      {"completed ignores code", R"("print_stats":{"state":"complete"})" + machine(R"("action_code":2)"),
       none, 0, -1, normal, print, false},
      {"code 0 while idle", idle + machine(R"("action_code":0)"), none, 0, -1, normal, print, true},
      {"idle preparing 0x2", idle + machine(R"("action_code":2)"), PrinterActivity::preparing, 1, -1, busy,
       print, true},
      {"idle bed levelling 0x100", idle + machine(R"("action_code":256)"), PrinterActivity::bed_leveling, 0,
       -1, busy, calibration, true},
      {"idle calibrating tool 0", idle + machine(R"("action_code":320)"), PrinterActivity::calibrating, 3, 0,
       busy, calibration, true},
      {"idle calibrating tool 3", idle + machine(R"("action_code":323)"), PrinterActivity::calibrating, 3, 3,
       busy, calibration, true},
      {"past the calibration codes", idle + machine(R"("action_code":324)"), none, 0, -1, normal, print, true},
      {"purging without a tool", idle + machine(R"("action_code":134)"), PrinterActivity::filament_purging, 0,
       -1, busy, print, true},
  };
  for (const Case& c : cases) {
    const JobState job = job_of(c.status);
    EXPECT_EQ(job.activity, c.activity) << c.name;
    EXPECT_EQ(job.activity_step, c.step) << c.name;
    EXPECT_EQ(job.activity_toolhead, c.toolhead) << c.name;
    EXPECT_EQ(job.condition, c.condition) << c.name;
    EXPECT_EQ(job.kind, c.kind) << c.name;
    EXPECT_EQ(job.activity_text_preferred, c.preferred) << c.name;
  }

  // Purging names the active toolhead.
  MoonrakerStatusParseContext context;
  // The table above covers purging with no known tool, which gives -1. Here toolhead.extruder
  // settles the tool, so the same code 134 gives tool 1.
  context.tool_objects = {"extruder", "extruder1"};
  const JobState purging = job_of(R"("print_stats":{"state":"printing"},"toolhead":{"extruder":"extruder1"},)"
                                  R"("extruder":{},"extruder1":{},"machine_state_manager":{"action_code":134})",
                                  context);
  EXPECT_EQ(purging.activity, PrinterActivity::filament_purging);
  EXPECT_EQ(purging.activity_toolhead, 1);
  EXPECT_EQ(purging.condition, PrinterCondition::normal);
}

TEST(MoonrakerStatusParser, FirstLayerHeating) {
  // Action code 0 names no activity, so on layer 0 of a print the parser has to work it out from
  // the temperatures. No tool objects are given, so the plain extruder object is the nozzle.
  const auto status = [](const char* bed, const char* nozzle) {
    return std::string(R"("print_stats":{"state":"printing","info":{"current_layer":0}},)") +
           R"("machine_state_manager":{"action_code":0},"heater_bed":)" + bed + R"(,"extruder":)" + nozzle;
  };
  // The bed is 20 degrees short of its target, so it is what the printer waits for. In the next
  // two checks it is 1 degree short, which counts as warm enough.
  EXPECT_EQ(job_of(status(R"({"temperature":40,"target":60})", "{}")).activity, PrinterActivity::bed_heating);
  EXPECT_EQ(
      job_of(status(R"({"temperature":59,"target":60})", R"({"temperature":150,"target":220})")).activity,
      PrinterActivity::nozzle_heating);
  // Both heaters are within 1 degree of their targets, yet layer 0 is not done, so the print is
  // still preparing rather than showing no activity.
  EXPECT_EQ(
      job_of(status(R"({"temperature":59,"target":60})", R"({"temperature":219,"target":220})")).activity,
      PrinterActivity::preparing);
}

TEST(MoonrakerStatusParser, ToolChangeWhilePrinting) {
  MoonrakerStatusParseContext context;
  context.tool_objects = {"extruder", "extruder1"};
  // Layer 4 keeps the first-layer heating rules out of the way, and code 0 leaves the decision to
  // the tool states. The pins decide which tool is active, while the first argument is the
  // extruder the printer names in toolhead; the test sets the two against each other. extruder1
  // never reports a state, so state0 is the only one.
  const auto status = [](const char* extruder, const char* state0, const char* pin0, const char* pin1) {
    return std::string(R"("print_stats":{"state":"printing","info":{"current_layer":4}},)") +
           R"("machine_state_manager":{"action_code":0},"toolhead":{"extruder":")" + extruder + R"("},)" +
           R"("extruder":{"state":")" + state0 + R"(","active_pin":)" + pin0 + R"(},)" +
           R"("extruder1":{"state":"","active_pin":)" + pin1 + "}";
  };
  // Active tool matches the printer's extruder: printing on as usual.
  EXPECT_EQ(job_of(status("extruder", "PRINTING", "true", "false"), context).activity, PrinterActivity::none);
  // The printer's extruder differs from the active tool: a tool change.
  JobState job = job_of(status("extruder1", "PRINTING", "true", "false"), context);
  EXPECT_EQ(job.activity, PrinterActivity::filament_changing);
  // The toolhead is the one whose pin is active, tool 0, not the extruder1 named by the printer.
  EXPECT_EQ(job.activity_toolhead, 0);
  // An UNKNOWN tool state counts as changing too; with no active tool the toolhead is -1.
  EXPECT_EQ(job_of(status("extruder", "UNKNOWN", "true", "false"), context).activity,
            PrinterActivity::filament_changing);
  // Two active pins leave no single active tool, so even a tool in state PRINTING does not count
  // as printing on as usual.
  job = job_of(status("extruder", "PRINTING", "true", "true"), context);
  EXPECT_EQ(job.activity, PrinterActivity::filament_changing);
  EXPECT_EQ(job.activity_toolhead, -1);
  // No tool reports a state: nothing to judge by.
  EXPECT_EQ(job_of(status("extruder1", "", "true", "false"), context).activity, PrinterActivity::none);
}

TEST(MoonrakerStatusParser, BedMeshProgress) {
  const auto status = [](int code, const std::string& progress) {
    return R"("print_stats":{"state":"standby"},"machine_state_manager":{"action_code":)" +
           std::to_string(code) + R"(},"bed_mesh":{"progress":)" + progress + "}";
  };
  struct Case {
    int code;
    std::string progress;
    std::uint16_t current;
    std::uint16_t total;
    int value;
  };
  // The action code and probe_state must agree before any progress is taken: 256 goes with probing
  // and its points, 257 with preheating and its remaining time. That is why the last row, probing
  // under 257, reports nothing. Points need a total above 0 and a current point no higher than it,
  // so 26 of 25 is dropped whole rather than cut to 25. A preheat total of 4000 is refused, and
  // its remaining time with it, while 120 of 300 passes.
  const Case cases[] = {
      {256, R"({"probe_state":"probing","current_point":3,"total_points":25})", 3, 25, -1},
      {256, R"({"probe_state":"probing","current_point":0,"total_points":0})", 0, 0, -1},
      {256, R"({"probe_state":"probing","current_point":26,"total_points":25})", 0, 0, -1},
      {256, R"({"probe_state":"idle","current_point":3,"total_points":25})", 0, 0, -1},
      {257, R"({"probe_state":"preheating","preheat_remaining_time":120,"preheat_total_duration":300})", 0, 0,
       120},
      {257, R"({"probe_state":"preheating","preheat_remaining_time":120,"preheat_total_duration":4000})", 0,
       0, -1},
      {257, R"({"probe_state":"probing","current_point":3,"total_points":25})", 0, 0, -1},
  };
  for (const Case& c : cases) {
    const JobState job = job_of(status(c.code, c.progress));
    EXPECT_EQ(job.activity_current, c.current) << c.progress;
    EXPECT_EQ(job.activity_total, c.total) << c.progress;
    // -1 means no remaining time, because 0 would read as a preheat that has just finished.
    EXPECT_EQ(job.activity_value, c.value) << c.progress;
  }
}

}  // namespace
