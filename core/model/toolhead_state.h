#pragma once
// One nozzle of a printer. A job state always holds twelve; only the counted,
// present ones are reported.
#include <cstdint>
#include <string>

namespace tessaline::core {

struct ToolheadState {
  bool present = false;
  bool active = false;
  bool current_known = false;
  bool target_known = false;
  float current_c = 0.0f;
  float target_c = 0.0f;
  float power = 0.0f;  // heater power, fraction 0..1
  bool power_known = false;
  float diameter_mm = 0.0f;  // 0 or less: not reported
  std::string state;         // the protocol's own state word
  std::string material;
  std::uint32_t color = 0;   // 0xRRGGBBAA; 0: not reported
  bool filament_known = false;
  bool filament_detected = false;
};

}  // namespace tessaline::core
