/*
 * Checks the JSON state document that the web page receives for each printer, and the two helpers
 * for light availability and display address. Four builder functions make typical views, and
 * matching golden heads hold the exact text expected for them at a fixed time. The later tests
 * start from one of those views, change a few fields and look at single members, either in the raw
 * text or through job_member, which parses the document. Time is passed in as two separate clocks,
 * so ages, finish times and exposure countdowns can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "core/device/documents/printer_web_state.h"
#include "core/documents/unified_nozzles_materials.h"

using namespace tessaline::core;

namespace {

// updated_at_ms and the exposure sample times are on this millisecond clock; now_unix is the wall
// clock in seconds and serves the finish time. A view updated at 50000 is 3500 ms old here, which
// counts as 3 whole seconds.
constexpr std::uint64_t now_ms = 53500;
constexpr std::int64_t now_unix = 1750000000;

// These five entries are the same for each of the golden printers. The text also closes the
// capabilities object. It has to stand above the golden heads, because strings at namespace scope
// are initialised in the order of their definitions and the heads are built from it.
const std::string fixed_capabilities =
    "\"print.pause\":{\"supported\":false,\"available\":false},"
    "\"print.resume\":{\"supported\":false,\"available\":false},"
    "\"print.stop\":{\"supported\":false,\"available\":false},"
    "\"speed.set\":{\"supported\":false,\"available\":false},"
    "\"camera.view\":{\"supported\":false,\"available\":false}}";

// The last brace closes the job object that a golden head leaves open.
const std::string no_preview = "\"preview\":{\"model\":null,\"layer\":null,\"layer_valid_for_ms\":0}}";

MaterialSlot slot(int index, const char* material, std::uint32_t color, int remaining, bool feeding) {
  MaterialSlot s;
  s.installed = true;
  s.feeding = feeding;
  s.source_unit = 0;
  s.source_slot = index;
  s.material = material;
  s.color = color;
  s.remaining_percent = remaining;
  return s;
}

// A Moonraker printer printing on the second of two toolheads, with a
// four-slot material box.
UnifiedPrinterView moonraker_printing() {
  UnifiedPrinterView v;
  v.id = 1;
  v.protocol = PrinterProtocol::moonraker;
  v.name = "Voron \"2.4\"";
  v.endpoint = "http://192.168.1.20:7125";
  v.manufacturer = "Voron Design";
  v.model = "Voron 2.4";
  v.selected = true;
  v.printer_control_enabled = true;
  // Reachability 1 is written as online, and detail level 1 as full. Together with selected,
  // online and not stale, this makes the view one whose activity and light are shown as live;
  // several tests below switch off one of these at a time.
  v.reachability = 1;
  v.detail_level = 1;
  v.connection = ConnectionState::online;
  v.updated_at_ms = 50000;
  v.stale = false;

  JobState& j = v.job;
  j.available = true;
  j.technology = PrinterTechnology::fdm;
  j.phase = JobPhase::printing;
  j.name = "benchy.gcode";
  j.progress_percent = 42.25f;
  j.progress_known = true;
  j.elapsed_seconds = 600;
  j.elapsed_known = true;
  j.remaining_seconds = 1800;
  j.remaining_known = true;
  j.current_layer = 12;
  j.total_layers = 240;
  j.nozzle_current_c = 215.5f;
  j.nozzle_target_c = 220.0f;
  j.nozzle_current_known = j.nozzle_target_known = true;
  j.bed_current_c = 59.75f;
  j.bed_target_c = 60.0f;
  j.bed_current_known = j.bed_target_known = true;
  j.chamber_current_c = 31.25f;
  j.chamber_current_known = true;
  j.chamber_target_c = 45.0f;  // a filament printer shows no chamber target
  j.speed_percent = 100.0f;
  j.flow_percent = 95.5f;
  j.fan_percent = 80.0f;
  j.speed_known = j.flow_known = j.fan_known = true;
  j.x_mm = 120.5f;
  j.y_mm = 80.25f;
  j.z_mm = 3.2f;
  j.position_known = true;
  j.bed_power = 0.5f;
  j.bed_power_known = true;
  j.toolhead_count = 2;
  // Motion takes its nozzle power from this toolhead, 0.75 as 75.000, and not from the 0.25 of
  // toolhead 0.
  j.active_toolhead = 1;
  ToolheadState& t0 = j.toolheads[0];
  t0.present = true;
  t0.current_c = 40.0f;
  // The target is known but left at its default, so the document shows 0.000 and not null.
  t0.current_known = t0.target_known = true;
  t0.power = 0.25f;
  t0.power_known = true;
  t0.diameter_mm = 0.4f;
  t0.material = "PLA";
  t0.color = 0xFF8800FF;
  t0.filament_known = t0.filament_detected = true;
  ToolheadState& t1 = j.toolheads[1];
  t1.present = t1.active = true;
  t1.current_c = 215.5f;
  t1.target_c = 220.0f;
  t1.current_known = t1.target_known = true;
  t1.power = 0.75f;
  t1.power_known = true;
  t1.diameter_mm = 0.6f;
  t1.material = "PETG";
  t1.color = 0x000000FF;
  // The filament flags of the second toolhead stay unset, which the golden text shows as a null
  // filament_detected.
  j.materials.slots = {slot(0, "PLA", 0xFF8800FF, 80, false), slot(1, "PETG", 0x000000FF, 100, true),
                       slot(2, "ABS", 0xFFFFFFFF, 10, false), slot(3, "TPU", 0x00FF00FF, -1, false)};
  j.light_supported = true;
  j.light_on = true;
  return v;
}

// The finish time is 1750000000 + 1800 - 3 = 1750001797: the remaining time was true when the view
// was updated, so its age in whole seconds is taken off. The head stops inside the job object,
// after the details, and the tail passed to golden() completes it.
const std::string moonraker_golden_head =
    "{\"id\":1,\"name\":\"Voron \\\"2.4\\\"\",\"protocol\":\"moonraker\",\"technology\":\"fdm\","
    "\"manufacturer\":\"Voron Design\",\"model\":\"Voron 2.4\",\"brand\":\"\","
    "\"endpoint\":\"http://192.168.1.20:7125\",\"selected\":true,\"dashboard_available\":true,"
    "\"printer_control_enabled\":true,\"reachability\":\"online\","
    "\"connection\":{\"state\":\"online\",\"reachability\":\"online\",\"detail_level\":\"full\",\"stale\":false,"
    "\"updated_at_ms\":50000},"
    "\"capabilities\":{\"light.set\":{\"supported\":true,\"available\":true},"
    "\"printer.select\":{\"supported\":true,\"available\":true}," +
    fixed_capabilities +
    ",\"light\":{\"supported\":true,\"on\":true,\"pending\":false,\"target_on\":null},"
    "\"job\":{\"phase\":\"printing\",\"condition\":\"normal\",\"activity\":\"printing\",\"progress\":42.25,"
    "\"name\":\"benchy.gcode\",\"subtitle\":null,\"elapsed_seconds\":600,\"remaining_seconds\":1800,"
    "\"current_layer\":12,\"total_layers\":240,\"estimated_finish_unix\":1750001797,"
    "\"details\":{\"temperatures\":{\"nozzle_c\":215.500,\"nozzle_target_c\":220.000,\"bed_c\":59.750,"
    "\"bed_target_c\":60.000,\"chamber_c\":31.250,\"chamber_target_c\":null},"
    "\"nozzles\":[{\"id\":0,\"active\":false,\"current_c\":40.000,\"target_c\":0.000,\"diameter_mm\":0.400,"
    "\"material\":\"PLA\",\"color\":\"#ff8800\",\"filament_detected\":true},"
    "{\"id\":1,\"active\":true,\"current_c\":215.500,\"target_c\":220.000,\"diameter_mm\":0.600,"
    "\"material\":\"PETG\",\"color\":\"#000000\",\"filament_detected\":null}],"
    "\"motion\":{\"speed_percent\":100.000,\"flow_percent\":95.500,\"fan_percent\":80.000,"
    "\"nozzle_power_percent\":75.000,\"bed_power_percent\":50.000,\"x_mm\":120.500,\"y_mm\":80.250,"
    "\"z_mm\":3.200}},";

// A Uniformation resin printer exposing a layer, not the selected printer.
UnifiedPrinterView resin_exposing() {
  UnifiedPrinterView v;
  v.id = 2;
  v.protocol = PrinterProtocol::uniformation_sdcp;
  v.name = "Resin bay";
  v.endpoint = "10.0.0.5:3030";
  v.manufacturer = "UniFormation";
  v.model = "GKtwo";
  v.reachability = 1;
  v.detail_level = 1;
  v.connection = ConnectionState::online;
  v.updated_at_ms = 52000;
  v.stale = false;

  JobState& j = v.job;
  j.available = true;  // technology not stated: the driver says resin
  j.phase = JobPhase::printing;
  j.resin_stage = ResinStage::exposing;
  j.name = "ring_v3.ctb";
  j.subtitle = "Bottom layers";
  j.progress_percent = 10.0f;
  j.progress_known = true;
  j.remaining_seconds = 3600;
  j.remaining_known = true;
  j.current_layer = 5;
  // Taken at 52000 with 2345 ms left. At 53500 there are 2345 - 1500 = 845 ms left, rounded up to
  // 900, and of the 2500 ms for which a sample is good, 1000 remain.
  j.exposure = ExposureSample{52000, 2345, false};
  j.nozzle_current_c = 25.0f;  // never shown for a resin printer
  j.nozzle_current_known = true;
  j.chamber_current_c = 28.5f;
  j.chamber_current_known = true;
  j.chamber_target_c = 30.0f;
  j.bottle_ml = 500.0f;
  // An explicit false is written as false, whereas resin values that are not set are written as
  // null.
  j.feeder_enabled = false;
  j.resin.profile_name = "Std \"grey\"";
  j.resin.layer_height_mm = 0.05f;
  j.resin.bottom_layers = 6;
  j.resin.volume_ml = 12.5f;
  j.resin.bottom.lift_mm = {5.0f, 3.0f};
  // Just one half of each of these pairs is set, so the text must hold [6.000,null] and
  // [null,2.500]: each half is judged by itself.
  j.resin.normal.lift_mm[0] = 6.0f;
  j.resin.normal.retract_mm_s[1] = 2.5f;
  return v;
}

// The activity is null because this printer is not the selected one, though it can still be
// selected. The view is 1500 ms old, one whole second, so the finish time is 1750000000 + 3600 - 1
// = 1750003599.
const std::string resin_golden_head =
    "{\"id\":2,\"name\":\"Resin bay\",\"protocol\":\"uniformation_sdcp\",\"technology\":\"resin\","
    "\"manufacturer\":\"UniFormation\",\"model\":\"GKtwo\",\"brand\":\"\",\"endpoint\":\"10.0.0.5:3030\","
    "\"selected\":false,\"dashboard_available\":true,\"printer_control_enabled\":false,\"reachability\":\"online\","
    "\"connection\":{\"state\":\"online\",\"reachability\":\"online\",\"detail_level\":\"full\",\"stale\":false,"
    "\"updated_at_ms\":52000},"
    "\"capabilities\":{\"light.set\":{\"supported\":false,\"available\":false},"
    "\"printer.select\":{\"supported\":true,\"available\":true}," +
    fixed_capabilities +
    ",\"light\":{\"supported\":false,\"on\":null,\"pending\":false,\"target_on\":null},"
    "\"job\":{\"phase\":\"printing\",\"condition\":\"normal\",\"activity\":null,\"progress\":10,"
    "\"name\":\"ring_v3.ctb\",\"subtitle\":\"Bottom layers\",\"elapsed_seconds\":null,\"remaining_seconds\":3600,"
    "\"current_layer\":5,\"total_layers\":null,\"estimated_finish_unix\":1750003599,\"resin_stage\":\"exposing\","
    "\"exposure_remaining_ms\":900,\"exposure_valid_for_ms\":1000,"
    "\"details\":{\"temperatures\":{\"nozzle_c\":null,\"nozzle_target_c\":null,\"bed_c\":null,\"bed_target_c\":null,"
    "\"chamber_c\":28.500,\"chamber_target_c\":30.000},"
    "\"resin\":{\"profile_name\":\"Std \\\"grey\\\"\",\"layer_height_mm\":0.050,\"bottom_layers\":6,"
    "\"transition_layers\":null,\"volume_ml\":12.500,\"weight_g\":null,\"bottle_ml\":500.000,"
    "\"feeder_enabled\":false,"
    "\"bottom\":{\"lift_mm\":[5.000,3.000],\"retract_mm\":[null,null],\"lift_mm_s\":[null,null],"
    "\"retract_mm_s\":[null,null]},"
    "\"normal\":{\"lift_mm\":[6.000,null],\"retract_mm\":[null,null],\"lift_mm_s\":[null,null],"
    "\"retract_mm_s\":[null,2.500]}}},";

// A printer that cannot be reached; its light was last seen on.
UnifiedPrinterView offline_printer() {
  UnifiedPrinterView v;
  v.id = 3;
  v.protocol = PrinterProtocol::prusalink;
  v.name = "MK4";
  v.endpoint = "192.168.1.30";
  v.manufacturer = "Prusa Research";
  v.model = "MK4";
  v.brand = "Prusa";
  // Reachability 2 is written as offline. It takes away the job and the printer.select
  // availability, while the name, maker and address are still shown.
  v.reachability = 2;
  v.detail_level = 1;
  v.connection = ConnectionState::offline;
  v.updated_at_ms = 40000;
  v.stale = true;
  // The document goes on saying that a light is supported, but shows its state as null and
  // light.set as not available, since the last seen state may no longer hold.
  v.job.light_supported = true;
  v.job.light_on = true;
  return v;
}

// This head already ends with a null job, so it is used with an empty tail; the preview tail would
// add a brace too many.
const std::string offline_golden_head =
    "{\"id\":3,\"name\":\"MK4\",\"protocol\":\"prusalink\",\"technology\":\"fdm\","
    "\"manufacturer\":\"Prusa Research\",\"model\":\"MK4\",\"brand\":\"Prusa\",\"endpoint\":\"192.168.1.30\","
    "\"selected\":false,\"dashboard_available\":true,\"printer_control_enabled\":false,\"reachability\":\"offline\","
    "\"connection\":{\"state\":\"offline\",\"reachability\":\"offline\",\"detail_level\":\"full\",\"stale\":true,"
    "\"updated_at_ms\":40000},"
    "\"capabilities\":{\"light.set\":{\"supported\":true,\"available\":false},"
    "\"printer.select\":{\"supported\":true,\"available\":false}," +
    fixed_capabilities +
    ",\"light\":{\"supported\":true,\"on\":null,\"pending\":false,\"target_on\":null},\"job\":null";

// The selected printer, idle, seen only at summary level.
UnifiedPrinterView summary_printer() {
  UnifiedPrinterView v;
  v.id = 4;
  v.protocol = PrinterProtocol::bambu_lan;
  v.name = "X1C";
  v.endpoint = "192.168.1.40";
  v.manufacturer = "Bambu Lab";
  v.model = "X1 Carbon";
  v.brand = "Bambu Lab";
  v.selected = true;
  v.reachability = 1;
  // Level 2 is written as summary. The light fields set below are then held back: supported and
  // pending are written as false and the target as null, unlike the offline printer, which has
  // full detail and keeps its support flag.
  v.detail_level = 2;
  v.connection = ConnectionState::online;
  v.updated_at_ms = 53000;
  v.stale = false;
  JobState& j = v.job;
  j.available = true;
  j.technology = PrinterTechnology::fdm;
  j.phase = JobPhase::idle;
  j.name = "cube";  // no active job: not shown
  // The known flags are set on purpose: progress, remaining time and finish time must still be
  // null, because an idle printer has no active job. The job object itself stays, with its phase.
  j.progress_known = true;
  j.remaining_known = true;
  j.remaining_seconds = 60;
  j.light_supported = true;
  j.light_pending = true;
  j.light_target_on = true;
  return v;
}

const std::string summary_golden_head =
    "{\"id\":4,\"name\":\"X1C\",\"protocol\":\"bambu_lan\",\"technology\":\"fdm\","
    "\"manufacturer\":\"Bambu Lab\",\"model\":\"X1 Carbon\",\"brand\":\"Bambu Lab\",\"endpoint\":\"192.168.1.40\","
    "\"selected\":true,\"dashboard_available\":true,\"printer_control_enabled\":false,\"reachability\":\"online\","
    "\"connection\":{\"state\":\"online\",\"reachability\":\"online\",\"detail_level\":\"summary\",\"stale\":false,"
    "\"updated_at_ms\":53000},"
    "\"capabilities\":{\"light.set\":{\"supported\":false,\"available\":false},"
    "\"printer.select\":{\"supported\":true,\"available\":true}," +
    fixed_capabilities +
    ",\"light\":{\"supported\":false,\"on\":null,\"pending\":false,\"target_on\":null},"
    "\"job\":{\"phase\":\"idle\",\"condition\":\"normal\",\"activity\":null,\"progress\":null,\"name\":null,"
    "\"subtitle\":null,\"elapsed_seconds\":null,\"remaining_seconds\":null,\"current_layer\":null,"
    "\"total_layers\":null,\"estimated_finish_unix\":null,\"details\":null,";

// The materials document is the unified one, inserted as it is.
std::string golden(const std::string& head, const std::string& tail, const UnifiedPrinterView& view) {
  // The expected materials come from the same function that the document uses, so the golden tests
  // check where that text is placed and not what it says. The view has to be the one the head was
  // written for.
  return head + tail + ",\"materials\":" + unified_api_materials_json(view) + "}";
}

// Leaves the media empty, so the preview members are null unless a test calls printer_state_json
// itself.
std::string state(const UnifiedPrinterView& view, std::uint64_t at_ms = now_ms, std::int64_t at_unix = now_unix) {
  return printer_state_json(view, at_ms, at_unix, PrinterStateMedia{});
}

// The "job" object of a printer state, as parsed JSON text.
std::string job_member(const std::string& document, const char* key) {
  cJSON* root = cJSON_ParseWithLength(document.data(), document.size());
  // The two marker words carry no quotes, while a JSON string is returned with its quotes, so
  // neither can be mistaken for a real value. A null job has no members and gives absent.
  if (!root) return "unparsed";
  const cJSON* job = cJSON_GetObjectItemCaseSensitive(root, "job");
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(job, key);
  std::string text = "absent";
  if (item) {
    // The printed text is a buffer of its own that has to be freed here. The item belongs to the
    // root, so it must be printed before the root is deleted.
    char* printed = cJSON_PrintUnformatted(item);
    text = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(root);
  return text;
}

}  // namespace

TEST(PrinterStatesJson, GoldenDocumentOfFourPrinters) {
  const std::vector<UnifiedPrinterView> views{moonraker_printing(), resin_exposing(), offline_printer(),
                                              summary_printer()};
  // The tails go with the heads: the offline printer has no job to close and gets an empty one.
  // The printers keep the order of the input.
  const std::string expected = "{\"schema_version\":1,\"printers\":[" +
                               golden(moonraker_golden_head, no_preview, views[0]) + "," +
                               golden(resin_golden_head, no_preview, views[1]) + "," +
                               golden(offline_golden_head, "", views[2]) + "," +
                               golden(summary_golden_head, no_preview, views[3]) + "]}";
  const std::string document = printer_states_json(views, now_ms, now_unix);
  EXPECT_EQ(document, expected);

  // Reading the text back shows that it is valid JSON and that the quotes in the printer's name
  // survive the escaping, which comparing strings alone would not prove.
  cJSON* root = cJSON_ParseWithLength(document.data(), document.size());
  ASSERT_NE(root, nullptr);
  const cJSON* printers = cJSON_GetObjectItemCaseSensitive(root, "printers");
  ASSERT_EQ(cJSON_GetArraySize(printers), 4);
  const cJSON* first = cJSON_GetArrayItem(printers, 0);
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "name")->valuestring, "Voron \"2.4\"");
  const cJSON* materials = cJSON_GetObjectItemCaseSensitive(first, "materials");
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(materials, "slots")), 4);
  const cJSON* capabilities = cJSON_GetObjectItemCaseSensitive(first, "capabilities");
  // Two capabilities that depend on the view and the five fixed ones.
  EXPECT_EQ(cJSON_GetArraySize(capabilities), 7);
  cJSON_Delete(root);
}

TEST(PrinterStatesJson, EmptySpan) {
  // No printers is still a complete document with an empty array, not null or an empty text.
  EXPECT_EQ(printer_states_json({}, now_ms, now_unix), "{\"schema_version\":1,\"printers\":[]}");
}

TEST(PrinterStateJson, MediaReferencesAreBoundedStrings) {
  const UnifiedPrinterView view = moonraker_printing();
  PrinterStateMedia media;
  media.model_preview = "/previews/1/model.png";
  // References are cut to 160 characters without an ellipsis, so ten of these are lost. The
  // validity time passes through unchanged.
  media.layer_preview = std::string(170, 'l');
  media.layer_valid_for_ms = 1500;
  EXPECT_EQ(printer_state_json(view, now_ms, now_unix, media),
            golden(moonraker_golden_head,
                   "\"preview\":{\"model\":\"/previews/1/model.png\",\"layer\":\"" + std::string(160, 'l') +
                       "\",\"layer_valid_for_ms\":1500}}",
                   view));
}

// Printer texts and job texts are shortened in different ways. The printer name is simply cut at
// 192 characters, while job texts make room for an ellipsis within the same 192: 189 characters
// and three dots.
TEST(PrinterStateJson, TextLimits) {
  UnifiedPrinterView view = moonraker_printing();
  view.name = std::string(200, 'p');
  view.brand = "a\nb\tc\"d";
  view.job.name = std::string(200, 'j');
  // In bytes this is 188 + 2 + 4 = 194, which is over the limit. A cut at 189 would keep the first
  // of the two bytes of the accented letter and leave invalid UTF-8.
  view.job.subtitle = std::string(188, 's') + "\xC3\xA9" + "tail";
  const std::string document = state(view);
  EXPECT_NE(document.find("\"name\":\"" + std::string(192, 'p') + "\","), std::string::npos);
  EXPECT_NE(document.find("\"brand\":\"a\\u000ab\\u0009c\\\"d\","), std::string::npos);
  EXPECT_EQ(job_member(document, "name"), "\"" + std::string(189, 'j') + "...\"");
  // Room for the ellipsis would end inside é: the cut moves before it.
  EXPECT_EQ(job_member(document, "subtitle"), "\"" + std::string(188, 's') + "...\"");
}

// A job is written when the printer is reachable and its phase is not unknown, so an idle or
// cancelled printer still has one. A phase number outside the named ones counts as a job too.
TEST(PrinterStateJson, JobPresenceByReachabilityAndPhase) {
  struct Case {
    std::uint8_t reachability;
    JobPhase phase;
    bool job;
  } cases[] = {
      {1, JobPhase::unknown, false}, {2, JobPhase::printing, false}, {0, JobPhase::printing, false},
      {1, JobPhase::idle, true},     {1, JobPhase::cancelled, true}, {1, static_cast<JobPhase>(9), true},
  };
  for (const Case& c : cases) {
    UnifiedPrinterView view = moonraker_printing();
    view.reachability = c.reachability;
    view.job.phase = c.phase;
    const std::string document = state(view);
    EXPECT_EQ(document.find(",\"job\":null,") == std::string::npos, c.job) << int(c.reachability);
  }
  // Numbers without a name are written as unknown instead of being left out, so the page still
  // gets a string for both members.
  UnifiedPrinterView odd = moonraker_printing();
  odd.job.phase = static_cast<JobPhase>(9);
  odd.job.condition = static_cast<PrinterCondition>(5);
  EXPECT_EQ(job_member(state(odd), "phase"), "\"unknown\"");
  EXPECT_EQ(job_member(state(odd), "condition"), "\"unknown\"");
}

// Values are held between 0 and 100 and rounded to two decimals, 12.345 to 12.35. NaN has to be
// caught apart from the clamping, as it compares false with both ends. A paused job counts as
// active; an idle one does not.
TEST(PrinterStateJson, ProgressIsClampedAndNeedsAnActiveJob) {
  struct Case {
    JobPhase phase;
    float progress;
    const char* written;
  } cases[] = {
      {JobPhase::printing, 150.0f, "100"},  {JobPhase::printing, -5.0f, "0"},
      {JobPhase::printing, std::numeric_limits<float>::quiet_NaN(), "null"},
      {JobPhase::paused, 12.345f, "12.35"}, {JobPhase::idle, 50.0f, "null"},
  };
  for (const Case& c : cases) {
    UnifiedPrinterView view = moonraker_printing();
    view.job.phase = c.phase;
    view.job.progress_percent = c.progress;
    EXPECT_EQ(job_member(state(view), "progress"), c.written) << c.progress;
  }
}

// A stated technology wins over the driver. The protocol decides when the technology is unknown,
// and then the two resin drivers give resin and Moonraker does not. The number 3 has no name but
// is not unknown either, so it does not fall back to the driver.
TEST(PrinterStateJson, ResinMembersFollowTheTechnology) {
  struct Case {
    PrinterProtocol protocol;
    PrinterTechnology technology;
    bool resin;
  } cases[] = {
      {PrinterProtocol::uniformation_sdcp, PrinterTechnology::unknown, true},
      {PrinterProtocol::uniformation_sdcp, PrinterTechnology::fdm, false},
      {PrinterProtocol::uniformation_sdcp, static_cast<PrinterTechnology>(3), false},
      {PrinterProtocol::moonraker, PrinterTechnology::resin, true},
      {PrinterProtocol::moonraker, PrinterTechnology::unknown, false},
      {PrinterProtocol::tinymaker, PrinterTechnology::unknown, true},
  };
  for (const Case& c : cases) {
    UnifiedPrinterView view = resin_exposing();
    view.protocol = c.protocol;
    view.job.technology = c.technology;
    const std::string document = state(view);
    EXPECT_EQ(document.find("\"technology\":\"resin\"") != std::string::npos, c.resin) << int(c.technology);
    // The three resin parts must come and go together: the stage, the exposure times and the resin
    // details. On other printers they are absent, not null.
    EXPECT_EQ(job_member(document, "resin_stage") != "absent", c.resin);
    EXPECT_EQ(job_member(document, "exposure_valid_for_ms") != "absent", c.resin);
    EXPECT_EQ(document.find("\"resin\":{") != std::string::npos, c.resin);
  }
}

// The finish time is now plus the remaining time less the age of the view in whole seconds. It
// needs a set clock, an update that is not later than now, a view that is not stale and a job that
// is printing or preparing. 1577836800 is the lowest clock value accepted here.
TEST(PrinterStateJson, FinishTimeRules) {
  struct Case {
    const char* what;
    std::int64_t now_unix;
    std::uint64_t now_ms;
    std::uint64_t updated_at_ms;
    std::uint32_t remaining;
    JobPhase phase;
    bool stale;
    const char* written;
  } cases[] = {
      {"clock unset", 1577836799, 53500, 50000, 1800, JobPhase::printing, false, "null"},
      {"clock set", 1577836800, 53500, 50000, 1800, JobPhase::printing, false, "1577838597"},
      {"preparing", 1750000000, 53500, 50000, 1800, JobPhase::preparing, false, "1750001797"},
      {"paused", 1750000000, 53500, 50000, 1800, JobPhase::paused, false, "null"},
      {"stale", 1750000000, 53500, 50000, 1800, JobPhase::printing, true, "null"},
      {"never updated", 1750000000, 53500, 0, 1800, JobPhase::printing, false, "null"},
      {"sample from the future", 1750000000, 49999, 50000, 1800, JobPhase::printing, false, "null"},
      {"age equals remaining", 1750000000, 1850999, 50000, 1800, JobPhase::printing, false, "1750000000"},
      {"age beyond remaining", 1750000000, 1851000, 50000, 1800, JobPhase::printing, false, "null"},
      {"largest remaining", 1750000000, 50000, 50000, 4294967295u, JobPhase::printing, false, "6044967295"},
      {"clock at the end of time", std::numeric_limits<std::int64_t>::max() - 10, 50000, 50000, 11,
       JobPhase::printing, false, "null"},
      {"clock at the edge", std::numeric_limits<std::int64_t>::max() - 10, 50000, 50000, 10, JobPhase::printing,
       false, "9223372036854775807"},
  };
  // At 1850999 the view is 1800.999 s old, counted as 1800, so the finish is now; one millisecond
  // later the age is 1801 and nothing is written. The last two rows sit at the 64-bit limit:
  // adding 10 lands exactly on the largest value, adding 11 would overflow and gives null.
  for (const Case& c : cases) {
    UnifiedPrinterView view = moonraker_printing();
    view.updated_at_ms = c.updated_at_ms;
    view.job.remaining_seconds = c.remaining;
    view.job.phase = c.phase;
    view.stale = c.stale;
    // Read from the text: a JSON reader turns the largest values into doubles.
    EXPECT_NE(state(view, c.now_ms, c.now_unix).find(std::string("\"estimated_finish_unix\":") + c.written + ","),
              std::string::npos)
        << c.what;
  }
  // A remaining time that is not known gives null, even though the number itself is still set.
  UnifiedPrinterView unknown = moonraker_printing();
  unknown.job.remaining_known = false;
  EXPECT_EQ(job_member(state(unknown), "estimated_finish_unix"), "null");
}

// The time left is the sample less the time elapsed since it, rounded up to the next 100 ms and
// never below 0. The window is what is left of 2500 ms. At exactly 2500 ms the value is still
// given, with a window of 0; one millisecond later it is null.
TEST(PrinterStateJson, ExposureRules) {
  struct Case {
    const char* what;
    std::uint64_t now_ms;
    std::uint32_t remaining_ms;
    bool fresh;
    ResinStage stage;
    const char* remaining;
    const char* valid_for;
  } cases[] = {
      // The view and the sample are both from 52000.
      {"2500 ms old", 54500, 3000, false, ResinStage::exposing, "500", "0"},
      {"2501 ms old", 54501, 3000, false, ResinStage::exposing, "null", "0"},
      {"fresh, long ago", 99000, 60000, true, ResinStage::exposing, "13000", "2500"},
      {"exposure test", 53000, 1001, false, ResinStage::exposure_test, "100", "1500"},
      {"lifting", 53000, 3000, false, ResinStage::lifting, "null", "0"},
      {"rounded up from 1", 53000, 1001, false, ResinStage::exposing, "100", "1500"},
      {"exactly 100", 53000, 1100, false, ResinStage::exposing, "100", "1500"},
      {"101", 53000, 1101, false, ResinStage::exposing, "200", "1500"},
      {"run out", 53000, 1000, false, ResinStage::exposing, "0", "1500"},
      {"view from the future", 51999, 3000, false, ResinStage::exposing, "null", "0"},
      // Rounded in 64 bits: the largest remaining time must not wrap.
      {"largest remaining", 52000, 4294967295u, true, ResinStage::exposing, "4294967300", "2500"},
      {"largest less one tick", 52000, 4294967201u, true, ResinStage::exposing, "4294967300", "2500"},
  };
  for (const Case& c : cases) {
    // A fresh sample gets the full 2500 ms window however old it is: at 99000, 47000 ms have
    // passed and 60000 - 47000 = 13000 are left. Without the flag the same age would give null.
    UnifiedPrinterView view = resin_exposing();
    view.job.exposure = ExposureSample{52000, c.remaining_ms, c.fresh};
    view.job.resin_stage = c.stage;
    const std::string document = state(view, c.now_ms);
    // Reading through a parser does no harm here: 4294967300 is beyond 32 bits but well within
    // what a double holds exactly.
    EXPECT_EQ(job_member(document, "exposure_remaining_ms"), c.remaining) << c.what;
    EXPECT_EQ(job_member(document, "exposure_valid_for_ms"), c.valid_for) << c.what;
  }
  // A sample taken after now counts as no time elapsed.
  UnifiedPrinterView ahead = resin_exposing();
  // The sample time of 60000 is later than now, 53500. An unsigned subtraction would wrap to a
  // huge elapsed time, so it is taken as 0 and 2345 is just rounded up to 2400.
  ahead.job.exposure = ExposureSample{60000, 2345, true};
  EXPECT_EQ(job_member(state(ahead), "exposure_remaining_ms"), "2400");
  struct Off {
    const char* what;
    void (*change)(UnifiedPrinterView&);
  } offs[] = {
      {"stale", [](UnifiedPrinterView& v) { v.stale = true; }},
      {"paused", [](UnifiedPrinterView& v) { v.job.phase = JobPhase::paused; }},
      {"no sample", [](UnifiedPrinterView& v) { v.job.exposure.reset(); }},
  };
  // Each change alone is enough to stop the countdown, and the window then drops to 0 as well. The
  // members stay in the document, as the printer is still a resin one.
  for (const Off& o : offs) {
    UnifiedPrinterView view = resin_exposing();
    o.change(view);
    EXPECT_EQ(job_member(state(view), "exposure_remaining_ms"), "null") << o.what;
    EXPECT_EQ(job_member(state(view), "exposure_valid_for_ms"), "0") << o.what;
  }
}

// The first rows each break one condition of a live view, and both the activity and the light go.
// A pending switch or a missing light affects the light alone. Detail level 0 is no more full than
// level 2.
TEST(PrinterStateJson, ActivityAndLightNeedTheFullSelectedLiveView) {
  struct Case {
    const char* what;
    void (*change)(UnifiedPrinterView&);
    const char* activity;
    bool light_available;
  } cases[] = {
      {"as is", [](UnifiedPrinterView&) {}, "\"printing\"", true},
      {"not selected", [](UnifiedPrinterView& v) { v.selected = false; }, "null", false},
      {"stale", [](UnifiedPrinterView& v) { v.stale = true; }, "null", false},
      {"summary", [](UnifiedPrinterView& v) { v.detail_level = 0; }, "null", false},
      {"connecting", [](UnifiedPrinterView& v) { v.connection = ConnectionState::connecting; }, "null", false},
      {"light pending", [](UnifiedPrinterView& v) { v.job.light_pending = true; }, "\"printing\"", false},
      {"no light", [](UnifiedPrinterView& v) { v.job.light_supported = false; }, "\"printing\"", false},
      {"heating bed",
       [](UnifiedPrinterView& v) {
         v.job.phase = JobPhase::preparing;
         v.job.bed_current_c = 30.0f;
       },
       "\"bed_heating\"", true},
      {"activity out of table", [](UnifiedPrinterView& v) { v.job.activity = static_cast<PrinterActivity>(18); },
       "\"unknown\"", true},
  };
  for (const Case& c : cases) {
    // A new view for each row, as the change functions edit it in place. In the heating row the
    // nozzle is also below its target, 215.5 against 220, yet the bed at 30 of 60 is what gets
    // reported. An activity number past the table is written as unknown, not replaced by one
    // worked out from the phase.
    UnifiedPrinterView view = moonraker_printing();
    c.change(view);
    EXPECT_EQ(job_member(state(view), "activity"), c.activity) << c.what;
    EXPECT_EQ(printer_light_available(view), c.light_available) << c.what;
  }
}

// While a switch is pending the last state and the wanted one are both written, so they may
// differ, as false and true do here.
TEST(PrinterStateJson, LightObject) {
  UnifiedPrinterView view = moonraker_printing();
  view.job.light_on = false;
  view.job.light_pending = true;
  view.job.light_target_on = true;
  EXPECT_NE(state(view).find(",\"light\":{\"supported\":true,\"on\":false,\"pending\":true,\"target_on\":true},"),
            std::string::npos);
  // Losing support turns the state into null but leaves the pending flag and its target in place,
  // and a target of false must be written as false, not null.
  view.job.light_target_on = false;
  view.job.light_supported = false;
  EXPECT_NE(state(view).find(",\"light\":{\"supported\":false,\"on\":null,\"pending\":true,\"target_on\":false},"),
            std::string::npos);
}

// A protocol number without a name still gives a full document, so one odd entry does not spoil
// the list, but the printer can neither be shown on the dashboard nor selected, even though it is
// online.
TEST(PrinterStateJson, UnsupportedProtocolIsNoDashboardPrinter) {
  UnifiedPrinterView view = moonraker_printing();
  view.protocol = static_cast<PrinterProtocol>(5);
  const std::string document = state(view);
  EXPECT_NE(document.find("\"protocol\":\"unsupported\""), std::string::npos);
  EXPECT_NE(document.find("\"dashboard_available\":false"), std::string::npos);
  EXPECT_NE(document.find("\"printer.select\":{\"supported\":false,\"available\":false}"), std::string::npos);
}

// The scheme and the port are taken off, and a .local name is accepted like a private address. A
// public address gives an empty text, as does a protocol without a name. Bambu expects a bare
// address, so the same host that is fine for it alone is refused with a scheme in front.
TEST(PrinterDisplayAddress, HostOfALocalEndpoint) {
  struct Case {
    PrinterProtocol protocol;
    const char* endpoint;
    const char* address;
  } cases[] = {
      {PrinterProtocol::moonraker, "http://192.168.1.20:7125", "192.168.1.20"},
      {PrinterProtocol::moonraker, "https://192.168.1.20", "192.168.1.20"},
      {PrinterProtocol::moonraker, "voron.local:7125", "voron.local"},
      {PrinterProtocol::uniformation_sdcp, "10.0.0.5:3030", "10.0.0.5"},
      {PrinterProtocol::bambu_lan, "192.168.1.40", "192.168.1.40"},
      {PrinterProtocol::moonraker, "http://8.8.8.8", ""},
      {PrinterProtocol::bambu_lan, "http://192.168.1.40", ""},
      {PrinterProtocol::moonraker, "", ""},
      {static_cast<PrinterProtocol>(5), "192.168.1.9", ""},
  };
  for (const Case& c : cases) {
    // The view is otherwise at its defaults: the address depends on the protocol and the endpoint
    // and does not need the printer to be online or selected.
    UnifiedPrinterView view;
    view.protocol = c.protocol;
    view.endpoint = c.endpoint;
    EXPECT_EQ(printer_display_address(view), c.address) << c.endpoint;
  }
}
