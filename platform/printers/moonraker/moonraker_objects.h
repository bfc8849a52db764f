#pragma once
// A Moonraker printer's object list sorted into what the status query asks
// for, and the query itself. The query names exactly the objects (and, for
// auxiliary objects, the fields) that the status parser reads. Pure: no I/O,
// no clock, no state.
#include <cjson/cJSON.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/printers/moonraker/moonraker_lighting.h"

namespace tessaline::platform {

struct MoonrakerObjectInventory {
  std::vector<std::string> tool_objects;   // toolheads 0 to 11, by tool index
  std::vector<std::string> other_objects;  // queried with a field list, list order
  std::string chamber_sensor_object;       // empty: none
  MoonrakerLightDescriptor light;          // kind 0: none
  bool print_task_config = false;
  bool machine_state_manager = false;
  bool bed_mesh = false;
};

// `objects` is the array at "result"."objects" of the object-list reply;
// elements that are not strings are skipped.
MoonrakerObjectInventory moonraker_inventory(const cJSON* objects);

// Tool index of "extruder" (0) or "extruder" followed by decimal digits
// ("extruder01" is 1); -1 for any other name or a suffix too large for int.
int moonraker_tool_index(std::string_view name);

// Comma-separated fields asked for an auxiliary object, or an empty view
// when the object is not one.
std::string_view moonraker_telemetry_fields(std::string_view name);

// Path and query text of the object query, starting "/printer/objects/query?".
std::string moonraker_status_query(const std::vector<std::string>& tool_objects,
                                   const std::vector<std::string>& other_objects,
                                   std::string_view chamber_sensor_object,
                                   const MoonrakerLightDescriptor& light, bool print_task_config,
                                   bool machine_state_manager, bool bed_mesh);

// Percent-encodes every byte but ASCII letters, digits, "-", ".", "_", "~"
// (and "/" when keep_slash), with upper-case hexadecimal digits.
std::string moonraker_url_encode(std::string_view text, bool keep_slash);

}  // namespace tessaline::platform
