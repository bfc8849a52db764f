#pragma once
// Toolheads and material positions of a Moonraker printer: plain Klipper
// extruders plus three vendor extensions (the multi-tool "print_task_config",
// a single-spool "filament_rack" and a "box" of up to four CFS units).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_state.h"

namespace tessaline::platform {

// Fills toolhead_count, toolheads, active_toolhead and materials of the job
// from the "status" object of an object query. `tool_objects` are the tool
// object names by tool index; `job_metadata` is the current file's metadata
// object or null. Returns true when any tool object carried a bool
// "active_pin" (the nozzle temperature then follows the pins alone).
bool fill_moonraker_toolheads(const cJSON* status, const std::vector<std::string>& tool_objects,
                              const cJSON* job_metadata, core::JobState& job);

// Material name of a Creality numeric material code ("1001" is "Hyper PLA");
// empty for an unknown code or one that is not 1 to 6 decimal digits.
std::string creality_material(std::string_view code);

// RGBA value of a Creality colour text: "#RRGGBB", "RRGGBB" or "0RRGGBB"
// give 0xRRGGBBFF; anything else 0.
std::uint32_t creality_color(std::string_view text);

// RGBA value of a "filament_color_rgba" text: an optional "#", then
// hexadecimal digits only; more than 6 digits read as RRGGBBAA (the low 32
// bits), up to 6 as RRGGBB with alpha 0xFF. Anything else 0.
std::uint32_t moonraker_filament_color(std::string_view text);

}  // namespace tessaline::platform
