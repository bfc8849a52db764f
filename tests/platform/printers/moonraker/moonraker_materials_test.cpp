/*
 * Checks how a Moonraker status turns into toolheads and material slots of a JobState. Small
 * parsers convert material codes and colour texts, answering with an empty string or 0 for text
 * they reject. The other tests go through fill, which parses a status, runs
 * fill_moonraker_toolheads on it and returns the job. Several sources can describe the same
 * filament, namely the task config, rack, box and sensor, so the later tests combine them to pin
 * down which one decides.
 */
#include "platform/printers/moonraker/moonraker_materials.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/trace_json.h"

namespace {

using namespace tessaline::platform;
using tessaline::core::JobState;

struct Filled {
  JobState job;
  // The step's return value: true as soon as a status carries an active_pin, even if its value is
  // false.
  bool pin_seen = false;
};

// Runs the toolhead step on a status object written as JSON members.
Filled fill(const std::string& status_members, const std::vector<std::string>& tools,
            const char* metadata_json = nullptr) {
  // The outer braces are added here, so callers can join fragments of members with commas.
  const tessaline::core::JsonTree status(cJSON_Parse(("{" + status_members + "}").c_str()));
  const tessaline::core::JsonTree metadata(metadata_json ? cJSON_Parse(metadata_json) : nullptr);
  // cJSON_Parse gives null for malformed text, so a typo in a test's status shows up here. ASSERT
  // cannot be used in a function that returns a value, hence the run goes on.
  EXPECT_NE(status, nullptr) << status_members;
  Filled out;
  out.pin_seen = fill_moonraker_toolheads(status.get(), tools, metadata.get(), out.job);
  return out;
}

const std::vector<std::string> two_tools{"extruder", "extruder1"};
const std::vector<std::string> one_tool{"extruder"};

TEST(MoonrakerMaterials, CrealityMaterialCodes) {
  struct Case {
    const char* code;
    const char* material;
  };
  // Leading zeros do not matter, so "000027" is code 27, but a blank, sign or letter rejects the
  // whole text.
  const Case cases[] = {
      {"1", "PLA"},
      {"0001", "PLA"},
      {"32", "PCTG"},
      {"1001", "Hyper PLA"},
      {"9002", "ENDER FAST PLA"},
      {"19001", "HP-ASA"},
      {"000027", "PETG-GF"},
      {"15", ""},
      {"0", ""},
      {"1000000", ""},
      {"", ""},
      {"12a", ""},
      {"-1", ""},
      {" 1", ""},
      {"+1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(creality_material(c.code), c.material) << c.code;

  // The whole code table; every other code up to 32 has no name.
  const Case table[] = {
      {"1", "PLA"},        {"2", "PLA-Silk"},       {"3", "PETG"},           {"4", "ABS"},
      {"5", "TPU"},        {"6", "PLA-CF"},         {"7", "ASA"},            {"8", "PA"},
      {"9", "PA-CF"},      {"10", "BVOH"},          {"11", "PVA"},           {"12", "HIPS"},
      {"13", "PET-CF"},    {"14", "PETG-CF"},       {"17", "PPS"},           {"18", "PPS-CF"},
      {"19", "PP"},        {"20", "PET"},           {"21", "PC"},            {"27", "PETG-GF"},
      {"32", "PCTG"},      {"1001", "Hyper PLA"},   {"2001", "Hyper PLA-CF"}, {"3001", "Hyper ABS"},
      {"4001", "CR-PLA"},  {"5001", "CR-Silk"},     {"6001", "CR-PETG"},     {"6002", "Hyper PETG"},
      {"6003", "Hyper PETG-CF"}, {"6004", "Hyper PETG-GF"}, {"7001", "CR-ABS"}, {"7002", "Hyper PC"},
      {"8001", "Ender-PLA"}, {"9001", "EN-PLA+"},   {"9002", "ENDER FAST PLA"}, {"10001", "HP-TPU"},
      {"11001", "CR-Nylon"}, {"19001", "HP-ASA"},
  };
  for (const Case& c : table) EXPECT_EQ(creality_material(c.code), c.material) << c.code;
  // Covers the gaps and close neighbours of named codes, such as 33 after 32 and 1002 after 1001,
  // so matching by range instead of by exact code would fail.
  for (const char* unnamed : {"15", "16", "22", "23", "24", "25", "26", "28", "29", "30", "31", "33", "1002"}) {
    EXPECT_EQ(creality_material(unnamed), "") << unnamed;
  }
}

TEST(MoonrakerMaterials, CrealityColourTexts) {
  struct Case {
    const char* text;
    std::uint32_t rgba;
  };
  // Six digits get an opaque alpha of FF. A seventh digit in front is accepted if it is 0, so
  // "0FF8000" reads as FF8000 while "1FF8000" is rejected. Eight digits are rejected too, unlike
  // in moonraker_filament_color. As alpha is FF, even black would not be 0, which leaves 0 free to
  // mean rejected.
  const Case cases[] = {
      {"#FF8000", 0xFF8000FFu},
      {"FF8000", 0xFF8000FFu},
      {"0FF8000", 0xFF8000FFu},
      {"#0ff8000", 0xFF8000FFu},
      {"FF8000FF", 0},
      {"1FF8000", 0},
      {"#GG0000", 0},
      {"", 0},
      {"#", 0},
      {" F8000", 0},
      {"+F8000", 0},
      {"-F8000", 0},
      {"0x8000", 0},
      {"##FF8000", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(creality_color(c.text), c.rgba) << c.text;
}

// The filament colour takes hexadecimal digits only: no blank, sign or "0x"
// prefix ("-1" must not read as opaque white), and no saturated overflow.
TEST(MoonrakerMaterials, FilamentColourTakesHexDigitsOnly) {
  struct Case {
    const char* text;
    std::uint32_t rgba;
  };
  // Eight digits carry their own alpha, and shorter texts are read as a number with FF appended:
  // "FF" is 0x0000FF and becomes 0x0000FFFF. Ten digits lose their top two, while the 17 digits of
  // the last row do not fit into 64 bits and give 0.
  const Case cases[] = {
      {"#00FF00", 0x00FF00FFu},
      {"00ff00", 0x00FF00FFu},
      {"#00FF0080", 0x00FF0080u},
      {"FF", 0x0000FFFFu},
      {"1234567890", 0x34567890u},  // more than 8 digits: the low 32 bits
      {"not hex", 0},
      {"-1", 0},
      {"+FF", 0},
      {" FF", 0},
      {"FF ", 0},
      {"0x00FF00", 0},
      {"#", 0},
      {"", 0},
      {"##00FF00", 0},
      {"11112222333344445", 0},  // beyond 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(moonraker_filament_color(c.text), c.rgba) << c.text;
}

TEST(MoonrakerMaterials, ActiveToolhead) {
  struct Case {
    const char* name;
    std::string status;
    // Index into the tool list, or -1 when no tool can be singled out.
    int active;
    bool pin_seen;
  };
  // Without pins, the name in "toolhead" decides, and if it matches no tool the first one present
  // is taken. Once a status carries an active_pin, the pins decide: exactly one true selects its
  // tool, while two or none give -1, even though the last row names "extruder".
  const Case cases[] = {
      {"extruder names the second", R"("toolhead":{"extruder":"extruder1"},"extruder":{},"extruder1":{})", 1,
       false},
      {"extruder names neither", R"("toolhead":{"extruder":"other"},"extruder":{},"extruder1":{})", 0, false},
      {"first absent", R"("extruder1":{})", 1, false},
      {"none present", R"("toolhead":{})", -1, false},
      {"one pin", R"("extruder":{"active_pin":false},"extruder1":{"active_pin":true})", 1, true},
      {"two pins", R"("extruder":{"active_pin":true},"extruder1":{"active_pin":true})", -1, true},
      {"pins all false",
       R"("toolhead":{"extruder":"extruder"},"extruder":{"active_pin":false},"extruder1":{})", -1, true},
  };
  for (const Case& c : cases) {
    const Filled f = fill(c.status, two_tools);
    EXPECT_EQ(f.job.active_toolhead, c.active) << c.name;
    EXPECT_EQ(f.pin_seen, c.pin_seen) << c.name;
    // The count follows the list of names, so tools missing from the status still get an entry.
    EXPECT_EQ(f.job.toolhead_count, 2) << c.name;
    EXPECT_EQ(f.job.toolheads[0].active, c.active == 0) << c.name;
    EXPECT_EQ(f.job.toolheads[1].active, c.active == 1) << c.name;
  }
}

TEST(MoonrakerMaterials, ToolheadReadingsAndTaskConfig) {
  // Entry i of each task config array belongs to tool i. "hot" and "yes" have the wrong type and
  // count as missing, and 1e999 overflows to infinity when parsed.
  const Filled f = fill(R"("extruder":{"temperature":215.5,"target":220,"power":0.4,"nozzle_diameter":0.4,
                          "state":"PRINTING"},
                          "extruder1":{"temperature":"hot","target":1e999},
                          "print_task_config":{"filament_type":["PLA","NONE","PETG"],
                            "filament_color_rgba":["#00FF0080","#FFFFFF","#123456"],
                            "filament_exist":[true,"yes"]})",
                        {"extruder", "extruder1", "extruder2"});
  const auto& t0 = f.job.toolheads[0];
  EXPECT_TRUE(t0.present && t0.current_known && t0.target_known && t0.power_known);
  EXPECT_FLOAT_EQ(t0.current_c, 215.5f);
  EXPECT_FLOAT_EQ(t0.target_c, 220.0f);
  EXPECT_FLOAT_EQ(t0.power, 0.4f);
  EXPECT_FLOAT_EQ(t0.diameter_mm, 0.4f);
  EXPECT_EQ(t0.state, "PRINTING");
  EXPECT_EQ(t0.material, "PLA");
  EXPECT_TRUE(t0.filament_known && t0.filament_detected);
  // An eight-digit colour keeps its own alpha of 80, while "#123456" for the third tool gets FF.
  EXPECT_EQ(t0.color, 0x00FF0080u);

  // "NONE" without an exist flag: nothing known; an infinite target is 0 but known.
  const auto& t1 = f.job.toolheads[1];
  EXPECT_TRUE(t1.present);
  EXPECT_FALSE(t1.current_known);
  EXPECT_TRUE(t1.target_known);
  EXPECT_EQ(t1.target_c, 0.0f);
  EXPECT_EQ(t1.material, "");
  EXPECT_FALSE(t1.filament_known);
  // "NONE" drops the colour as well: the status gives "#FFFFFF" for this tool.
  EXPECT_EQ(t1.color, 0u);

  // Absent tool: a material alone counts as detected filament.
  const auto& t2 = f.job.toolheads[2];
  EXPECT_FALSE(t2.present);
  EXPECT_EQ(t2.material, "PETG");
  EXPECT_TRUE(t2.filament_known && t2.filament_detected);
  EXPECT_EQ(t2.color, 0x123456FFu);
}

TEST(MoonrakerMaterials, AtMostTwelveToolheads) {
  std::vector<std::string> tools;
  for (int i = 0; i < 14; ++i) tools.push_back("extruder" + std::to_string(i));
  // Fourteen names go in and the list is cut at twelve; the only tool in the status lies past the
  // cut.
  EXPECT_EQ(fill(R"("extruder13":{})", tools).job.toolhead_count, 12);
}

TEST(MoonrakerMaterials, FilamentRack) {
  const std::string rack =
      R"("extruder":{},"filament_rack":{"material_type":"0001","color_value":"#0FFFFFF"})";
  struct Case {
    const char* name;
    // Appended to the rack text, so each non-empty value starts with a comma.
    std::string extra;
    bool installed;
    const char* tool_material;
    bool tool_known;
    bool tool_detected;
    std::uint32_t tool_color;
  };
  // The toolhead takes over the rack's data only in the rows where the box is disabled, by false
  // or by 0. The sensor then refines it: false keeps the material but clears the colour, true
  // marks the filament as known and detected, and without a sensor both material and colour are
  // copied while filament_known stays false.
  const Case cases[] = {
      {"no box, no sensor", "", false, "", false, false, 0},
      {"box enabled", R"(,"box":{"enable":true})", false, "", false, false, 0},
      {"box disabled, sensor false",
       R"(,"box":{"enable":false},"filament_switch_sensor filament_sensor":{"filament_detected":false})",
       false, "PLA", true, false, 0},
      {"box disabled by 0, sensor true",
       R"(,"box":{"enable":0},"filament_switch_sensor filament_sensor":{"filament_detected":true})", true,
       "PLA", true, true, 0xFFFFFFFFu},
      {"box disabled, no sensor", R"(,"box":{"enable":false})", false, "PLA", false, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    const Filled f = fill(rack + c.extra, one_tool);
    const auto& m = f.job.materials;
    // The rack yields its spool in each row, whatever the box and sensor say; ASSERT guards the
    // access to element 0.
    ASSERT_EQ(m.external_spools.size(), 1u) << c.name;
    const auto& spool = m.external_spools[0];
    EXPECT_EQ(spool.material, "PLA") << c.name;
    EXPECT_EQ(spool.color, 0xFFFFFFFFu) << c.name;
    // The rack status names neither a unit nor a remaining amount, so both fields hold -1.
    EXPECT_EQ(spool.source_unit, -1) << c.name;
    EXPECT_EQ(spool.remaining_percent, -1) << c.name;
    EXPECT_EQ(spool.installed, c.installed) << c.name;
    EXPECT_EQ(spool.feeding, c.installed) << c.name;
    // This slot repeats the external spool, so it is held to the same material and installed
    // state.
    EXPECT_EQ(m.compatibility_slot.material, "PLA") << c.name;
    EXPECT_EQ(m.compatibility_slot.installed, c.installed) << c.name;
    const auto& tool = f.job.toolheads[0];
    EXPECT_EQ(tool.material, c.tool_material) << c.name;
    EXPECT_EQ(tool.filament_known, c.tool_known) << c.name;
    EXPECT_EQ(tool.filament_detected, c.tool_detected) << c.name;
    EXPECT_EQ(tool.color, c.tool_color) << c.name;
  }
  // The rack belongs to single-toolhead printers with a present toolhead.
  EXPECT_TRUE(fill(rack, two_tools).job.materials.external_spools.empty());
  EXPECT_TRUE(fill(R"("filament_rack":{})", one_tool).job.materials.external_spools.empty());
}

TEST(MoonrakerMaterials, RackFallsBackToFileMaterial) {
  // Code 15 has no name, so the material comes from the file's metadata. Letters, digits, "+", "-"
  // and blanks pass, while a list joined by ";" and a text of 25 letters are dropped.
  const std::string status = R"("extruder":{},"box":{"enable":false},"filament_rack":{"material_type":"15"})";
  EXPECT_EQ(fill(status, one_tool, R"({"filament_type":"PLA+ Matte-2"})").job.toolheads[0].material,
            "PLA+ Matte-2");
  EXPECT_EQ(fill(status, one_tool, R"({"filament_type":"PLA;PETG"})").job.toolheads[0].material, "");
  EXPECT_EQ(
      fill(status, one_tool, R"({"filament_type":"ABCDEFGHIJKLMNOPQRSTUVWXY"})").job.toolheads[0].material,
      "");
}

TEST(MoonrakerMaterials, MaterialBoxUnits) {
  // T2 is disconnected, T4 has another type and T5 is not read although it looks valid. That
  // leaves T1 and T3 with four slots each, 8 in all.
  const Filled f = fill(R"("extruder":{},"box":{"enable":true,
      "T1":{"state":"connect","type":"CFS","material_type":["1","0","000","x"]},
      "T2":{"state":"disconnect","type":"CFS","material_type":["1","1","1","1"]},
      "T3":{"state":"connect","type":"CFS","material_type":["1001",5],"color_value":["","#0000FF"]},
      "T4":{"state":"connect","type":"OTHER","material_type":["1","1","1","1"]},
      "T5":{"state":"connect","type":"CFS","material_type":["1","1","1","1"]}})",
                        one_tool);
  const auto& slots = f.job.materials.slots;
  ASSERT_EQ(slots.size(), 8u);
  // In T1 the entries "0", "000" and "x" do not count as loaded. T3 lists two materials, yet its
  // other two slots still exist, empty.
  const bool installed[] = {true, false, false, false, true, true, false, false};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].installed, installed[i]) << i;
    EXPECT_FALSE(slots[i].feeding);
    EXPECT_EQ(slots[i].remaining_percent, -1);
    // Slot numbers restart with each unit: index 5 is slot 1 of the second unit listed.
    EXPECT_EQ(slots[i].source_slot, static_cast<int>(i % 4));
  }
  EXPECT_EQ(slots[0].source_unit, 0);
  EXPECT_EQ(slots[0].material, "PLA");
  // The unit follows from the number in the key, so T3 is 2 even though T2 was skipped.
  EXPECT_EQ(slots[4].source_unit, 2);
  EXPECT_EQ(slots[4].material, "Hyper PLA");
  EXPECT_EQ(slots[5].material, "");  // a number is no code, but the colour marks it loaded
  EXPECT_EQ(slots[5].color, 0x0000FFFFu);
  EXPECT_TRUE(f.job.materials.external_spools.empty());
}

TEST(MoonrakerMaterials, BoxSensorDecidesSingleToolFilament) {
  // Both runs share this task config, which has no exist flag, and a box without "enable"; only
  // the sensor differs.
  const std::string status = R"("extruder":{},"print_task_config":{"filament_type":["PLA"],
      "filament_color_rgba":["#FF0000"]},"box":{})";
  const Filled unloaded =
      fill(status + R"(,"filament_switch_sensor filament_sensor":{"filament_detected":false})", one_tool);
  EXPECT_TRUE(unloaded.job.toolheads[0].filament_known);
  EXPECT_FALSE(unloaded.job.toolheads[0].filament_detected);
  // An empty sensor wipes the material taken from the task config, whereas with the rack and a
  // disabled box the material stays.
  EXPECT_EQ(unloaded.job.toolheads[0].material, "");
  EXPECT_EQ(unloaded.job.toolheads[0].color, 0u);
  const Filled loaded =
      fill(status + R"(,"filament_switch_sensor filament_sensor":{"filament_detected":true})", one_tool);
  EXPECT_EQ(loaded.job.toolheads[0].material, "PLA");
  EXPECT_EQ(loaded.job.toolheads[0].color, 0xFF0000FFu);
}

}  // namespace
