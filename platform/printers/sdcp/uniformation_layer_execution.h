#pragma once
// The exposure a Uniformation printer's log says it gave one layer. Read from
// the printer's own log text, which tells the real exposure of the layer
// being exposed where the slice settings only tell the planned one. Pure.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline::platform {

struct UniformationLayerExecution {
  std::uint64_t log_time_ms = 0;  // the log line's time
  std::uint16_t layer = 0;
  std::uint32_t exposure_ms = 0;
};

// The last layer execution the log text holds: a "layer N:" line followed,
// at the same log time, by an "execute: " line naming " exposure_time V".
// Lines are read up to the last line feed; at most 32768 bytes.
std::optional<UniformationLayerExecution> uniformation_layer_execution(std::string_view log);

}  // namespace tessaline::platform
