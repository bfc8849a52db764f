#pragma once
// Slicing settings of the current resin job. Anything the printer did not
// report stays disengaged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaline::core {

// Motion of one layer type; each pair is (first stage, second stage).
// Feed rates given per minute are stored divided by 60.
struct ResinLayerSettings {
  std::array<std::optional<float>, 2> lift_mm{};
  std::array<std::optional<float>, 2> retract_mm{};
  std::array<std::optional<float>, 2> lift_mm_s{};
  std::array<std::optional<float>, 2> retract_mm_s{};
};

struct ResinPrintSettings {
  std::string profile_name;
  ResinLayerSettings bottom;
  std::optional<float> bottom_exposure_s;
  ResinLayerSettings normal;
  std::optional<float> normal_exposure_s;
  std::optional<float> layer_height_mm;
  std::optional<float> volume_ml;
  std::optional<float> weight_g;
  std::optional<std::uint16_t> bottom_layers;
  std::optional<std::uint16_t> transition_layers;
};

}  // namespace tessaline::core
