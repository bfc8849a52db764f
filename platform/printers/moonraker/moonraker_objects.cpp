/*
 * Sorts a printer's object names into an inventory and builds the status query from the same
 * parts. moonraker_inventory makes one pass over the list and then puts the tools in numeric
 * order; its results fit the arguments of moonraker_status_query. The telemetry_fields table
 * serves both ends: a name found there becomes an auxiliary object, and the same entry later gives
 * the field list asked for it.
 */
#include "platform/printers/moonraker/moonraker_objects.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace tessaline::platform {
namespace {

constexpr int max_tool_index = 11;
constexpr std::string_view extruder_prefix = "extruder";
constexpr std::string_view sensor_prefix = "temperature_sensor ";

struct TelemetryFields {
  std::string_view object;
  std::string_view fields;
};

// Names must match exactly, spaces included. An auxiliary object that the status parser reads has
// to be listed here, or moonraker_inventory drops it and it is not queried.
constexpr std::array<TelemetryFields, 15> telemetry_fields{{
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
}};

bool chamber_sensor(std::string_view name) {
  return name == "temperature_sensor cavity" ||
         (name.starts_with(sensor_prefix) && name.find("chamber") != std::string_view::npos);
}

}  // namespace

int moonraker_tool_index(std::string_view name) {
  if (name == extruder_prefix) return 0;
  if (!name.starts_with(extruder_prefix)) return -1;
  const std::string_view suffix = name.substr(extruder_prefix.size());
  // Checked before the conversion because from_chars accepts a minus sign for an int: "extruder-5"
  // would otherwise come back as -5. Names such as "extruder_stepper x" end here too.
  for (const char c : suffix) {
    if (c < '0' || c > '9') return -1;
  }
  // The name comes from the printer: a long run of digits must not overflow.
  int index = 0;
  const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), index);
  // On overflow from_chars leaves index at 0, so without this test an oversized number would pass
  // for tool 0.
  if (error != std::errc() || end != suffix.data() + suffix.size()) return -1;
  return index;
}

std::string_view moonraker_telemetry_fields(std::string_view name) {
  for (const TelemetryFields& entry : telemetry_fields) {
    if (entry.object == name) return entry.fields;
  }
  return {};
}

MoonrakerObjectInventory moonraker_inventory(const cJSON* objects) {
  MoonrakerObjectInventory inventory;
  std::vector<std::string> names;
  if (cJSON_IsArray(objects)) {
    for (const cJSON* element = objects->child; element != nullptr; element = element->next) {
      if (!cJSON_IsString(element) || element->valuestring == nullptr) continue;
      std::string name(element->valuestring, std::strlen(element->valuestring));
      // "fan" is always in the query's fixed head, whole.
      if (name != "fan" && !moonraker_telemetry_fields(name).empty()) {
        inventory.other_objects.push_back(name);
      }
      const int tool = moonraker_tool_index(name);
      // "extruder11" is the last name kept; "extruder12" has a valid index but is left out.
      if (tool >= 0 && tool <= max_tool_index) inventory.tool_objects.push_back(name);
      // With several matching sensors the last one in the list wins.
      if (chamber_sensor(name)) inventory.chamber_sensor_object = name;
      if (name == "print_task_config") inventory.print_task_config = true;
      if (name == "machine_state_manager") inventory.machine_state_manager = true;
      if (name == "bed_mesh") inventory.bed_mesh = true;
      names.push_back(std::move(name));
    }
  }
  inventory.light = discover_moonraker_light(names);
  // Sorted by number because text order would put "extruder10" before "extruder2". Names with
  // equal indexes, such as "extruder1" and "extruder01", keep their list order.
  std::stable_sort(inventory.tool_objects.begin(), inventory.tool_objects.end(),
                   [](const std::string& a, const std::string& b) {
                     return moonraker_tool_index(a) < moonraker_tool_index(b);
                   });
  return inventory;
}

std::string moonraker_url_encode(std::string_view text, bool keep_slash) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out.push_back(c);
      continue;
    }
    // char may be signed, and a negative value would index outside hex. A space is 0x20, so it
    // takes hex[2] and hex[0] and becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0x0F]);
  }
  return out;
}

std::string moonraker_status_query(const std::vector<std::string>& tool_objects,
                                   const std::vector<std::string>& other_objects,
                                   std::string_view chamber_sensor_object,
                                   const MoonrakerLightDescriptor& light, bool print_task_config,
                                   bool machine_state_manager, bool bed_mesh) {
  std::string query =
      "/printer/objects/query?webhooks&print_stats&virtual_sdcard&display_status&heater_bed"
      "&toolhead&gcode_move&motion_report&fan";
  // Slashes are encoded as well, and so are "&" and "=", so a name cannot split the query into
  // further parameters.
  const auto add = [&query](std::string_view name) {
    query.push_back('&');
    query.append(moonraker_url_encode(name, false));
  };
  // Without any known tool the plain "extruder" is still asked for, since the status parser falls
  // back on it for the nozzle temperature.
  if (tool_objects.empty()) {
    query.append("&extruder");
  } else {
    for (const std::string& tool : tool_objects) add(tool);
  }
  if (!chamber_sensor_object.empty()) add(chamber_sensor_object);
  if (print_task_config) query.append("&print_task_config");
  for (const std::string& object : other_objects) {
    add(object);
    query.push_back('=');
    // The commas are encoded too: "filament_rack" gives
    // "&filament_rack=material_type%2Ccolor_value".
    query.append(moonraker_url_encode(moonraker_telemetry_fields(object), false));
  }
  if (machine_state_manager) {
    query.append("&machine_state_manager");
    // Bed-mesh progress only means something next to the machine state.
    if (bed_mesh) query.append("&bed_mesh=progress");
  }
  if (light.kind != 0) add(light.object);
  return query;
}

}  // namespace tessaline::platform
