#pragma once
// Which of a Moonraker printer's LED and pin objects is its chamber light.
// The light is no fixed object: it is guessed from the configuration names.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::platform {

struct MoonrakerLightDescriptor {
  // 0 none; 1 LED chain (state read through "color_data"); 2 output or PWM
  // pin (state read through "value").
  std::uint8_t kind = 0;
  std::string object;  // full object name, e.g. "led chamber_light"
  std::string config;  // the name after the type prefix, case as received
};

// The object most likely to be the chamber, case or work light; kind 0 when
// none is, or when two candidates tie for the best score.
MoonrakerLightDescriptor discover_moonraker_light(const std::vector<std::string>& names);

}  // namespace tessaline::platform
