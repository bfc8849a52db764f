/*
 * Checks how a printer's object list becomes an inventory and how that inventory becomes the
 * status query string, along with the helpers for tool indexes, telemetry fields and URL encoding.
 * Object lists go in as JSON text through inventory_of, and the query tests hand the result to
 * query_of and compare the whole string. Order is therefore part of what is tested: the fixed head
 * first, then tools, chamber sensor and the optional objects.
 */
#include "platform/printers/moonraker/moonraker_objects.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/trace_json.h"

namespace {

using namespace tessaline::platform;

// Expected queries begin with exactly this text, so adding, dropping or moving an object in the
// fixed part of the query means changing it here too.
const std::string fixed_head =
    "/printer/objects/query?webhooks&print_stats&virtual_sdcard&display_status&heater_bed"
    "&toolhead&gcode_move&motion_report&fan";

MoonrakerObjectInventory inventory_of(const char* objects_json) {
  // The tree is local to this helper, so the returned inventory must not point into it.
  const tessaline::core::JsonTree objects(cJSON_Parse(objects_json));
  return moonraker_inventory(objects.get());
}

std::string query_of(const MoonrakerObjectInventory& inv) {
  return moonraker_status_query(inv.tool_objects, inv.other_objects, inv.chamber_sensor_object, inv.light,
                                inv.print_task_config, inv.machine_state_manager, inv.bed_mesh);
}

TEST(MoonrakerObjects, SortsObjectListAndBuildsQuery) {
  // extruder1 is listed before extruder, yet the tools come out by index. The number, the null and
  // the nested object are skipped, so the extruder2 inside that object adds no tool.
  const auto inv = inventory_of(
      R"(["extruder1","extruder","heater_bed","fan","temperature_sensor chamber","box",
          "print_task_config","machine_state_manager","bed_mesh","led chamber_light",
          7,null,{"name":"extruder2"}])");
  EXPECT_EQ(inv.tool_objects, (std::vector<std::string>{"extruder", "extruder1"}));
  // heater_bed and fan are not collected here because the fixed head already asks for them.
  EXPECT_EQ(inv.other_objects, (std::vector<std::string>{"box"}));
  EXPECT_EQ(inv.chamber_sensor_object, "temperature_sensor chamber");
  EXPECT_TRUE(inv.print_task_config);
  EXPECT_TRUE(inv.machine_state_manager);
  EXPECT_TRUE(inv.bed_mesh);
  EXPECT_EQ(inv.light.object, "led chamber_light");
  EXPECT_EQ(query_of(inv),
            fixed_head +
                "&extruder&extruder1&temperature_sensor%20chamber&print_task_config"
                "&box=enable%2Cstate%2CT1%2CT2%2CT3%2CT4&machine_state_manager&bed_mesh=progress"
                "&led%20chamber_light");
}

TEST(MoonrakerObjects, QueryEdges) {
  // With no tool listed the query still asks for extruder, and JSON that is not an array acts like
  // an empty list.
  EXPECT_EQ(query_of(inventory_of("[]")), fixed_head + "&extruder");
  EXPECT_EQ(query_of(inventory_of("\"not an array\"")), fixed_head + "&extruder");
  // Bed-mesh progress only with the machine state.
  EXPECT_EQ(query_of(inventory_of(R"(["bed_mesh"])")), fixed_head + "&extruder");
  // Auxiliary objects keep list order and are narrowed to their fields.
  EXPECT_EQ(
      query_of(inventory_of(
          R"(["output_pin fan0","gcode_macro PRINTER_PARAM","filament_switch_sensor filament_sensor"])")),
      fixed_head +
          "&extruder&output_pin%20fan0=value&gcode_macro%20PRINTER_PARAM=fan0_min"
          "&filament_switch_sensor%20filament_sensor=filament_detected");
}

TEST(MoonrakerObjects, ChamberSensorLastMatchWins) {
  struct Case {
    const char* objects;
    const char* sensor;
  };
  // Lower-case "chamber" may stand anywhere in the sensor's name, while "cavity" has to be the
  // whole name. Other object types, such as temperature_fan, do not count.
  const Case cases[] = {
      {R"(["temperature_sensor chamber","temperature_sensor chamber_top"])",
       "temperature_sensor chamber_top"},
      {R"(["temperature_sensor Chamber"])", ""},
      {R"(["temperature_sensor cavity"])", "temperature_sensor cavity"},
      {R"(["temperature_sensor cavity_2"])", ""},
      {R"(["temperature_sensor my_chamber_air"])", "temperature_sensor my_chamber_air"},
      {R"(["temperature_fan chamber"])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(inventory_of(c.objects).chamber_sensor_object, c.sensor) << c.objects;
}

TEST(MoonrakerObjects, ToolIndex) {
  struct Case {
    std::string name;
    int index;
  };
  // Digits are judged by value, not by count: forty zeros and a 3 still give 3, while 2147483648,
  // one past the largest 32-bit int, gives -1.
  const Case cases[] = {
      {"extruder", 0},
      {"extruder0", 0},
      {"extruder1", 1},
      {"extruder01", 1},
      {"extruder12", 12},
      {"extruder_stepper", -1},
      {"extruder1a", -1},
      {"extruder-1", -1},
      {"extruder+1", -1},
      {"extrude", -1},
      {"Extruder1", -1},
      {"heater_bed", -1},
      {"", -1},
      // A printer-supplied run of digits beyond int is no tool, not an overflow.
      {"extruder99999999999999999999999999", -1},
      {"extruder2147483648", -1},
      {"extruder4294967299", -1},  // would wrap to tool 3 through a narrowing parse
      {"extruder2147483647", 2147483647},
      {"extruder" + std::string(40, '0') + "3", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(moonraker_tool_index(c.name), c.index) << c.name;

  // Only indexes 0 to 11 are tools.
  const auto inv = inventory_of(R"(["extruder12","extruder11","extruder99999999999999999999","extruder3"])");
  // extruder12 has a valid index of 12 but is still dropped. The order is numeric, since text
  // order would put extruder11 before extruder3.
  EXPECT_EQ(inv.tool_objects, (std::vector<std::string>{"extruder3", "extruder11"}));
}

TEST(MoonrakerObjects, TelemetryFields) {
  const std::pair<const char*, const char*> table[] = {
      {"fan", "speed"},
      {"box", "enable,state,T1,T2,T3,T4"},
      {"filament_rack", "material_type,color_value"},
      {"output_pin fan0", "value"},
      {"pwm_tool fan0", "value"},
      {"output_pin fan0_en", "value"},
      {"fan_generic fan0", "speed"},
      {"fan_generic partfan", "speed"},
      {"fan_generic part_fan", "speed"},
      {"fan_generic print_fan", "speed"},
      {"fan_generic part_cooling", "speed"},
      {"fan_generic print_cooling", "speed"},
      {"fan_generic part_cooling_fan", "speed"},
      {"gcode_macro PRINTER_PARAM", "fan0_min"},
      {"filament_switch_sensor filament_sensor", "filament_detected"},
  };
  for (const auto& [object, fields] : table) EXPECT_EQ(moonraker_telemetry_fields(object), fields) << object;
  // An empty string means there are no fields to ask for; names are matched case-sensitively.
  EXPECT_EQ(moonraker_telemetry_fields("Fan"), "");
  EXPECT_EQ(moonraker_telemetry_fields("heater_bed"), "");
  // "fan" is in the fixed head, never an auxiliary object.
  EXPECT_TRUE(inventory_of(R"(["fan"])").other_objects.empty());
}

TEST(MoonrakerObjects, UrlEncode) {
  // The flag decides whether slashes survive: true keeps a path's folders apart, false turns the
  // whole text into one component.
  EXPECT_EQ(moonraker_url_encode("dir/my part.gcode", true), "dir/my%20part.gcode");
  EXPECT_EQ(moonraker_url_encode("dir/my part.gcode", false), "dir%2Fmy%20part.gcode");
  EXPECT_EQ(moonraker_url_encode("aZ09-._~", false), "aZ09-._~");
  // Text outside ASCII is escaped byte by byte, so the two UTF-8 bytes C3 A9 become two escapes.
  EXPECT_EQ(moonraker_url_encode("a&b=c,\xC3\xA9", false), "a%26b%3Dc%2C%C3%A9");
  EXPECT_EQ(moonraker_url_encode("", true), "");
}

}  // namespace
