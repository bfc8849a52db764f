#pragma once
// The three print controls a resin SDCP printer takes.
#include <cstdint>

namespace tessaline::core {

enum class ResinControl : std::uint8_t {
  pause = 0,
  resume = 1,
  stop = 2,
};

}  // namespace tessaline::core
