#pragma once
// The window's size at start: as large as the screen allows, up to
// 1240 by 880, leaving 32 pixels of the screen's height free.
#include <optional>

namespace app {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

inline constexpr PixelSize minimum_window_size{530, 520};

// The content size for a screen of this usable size; 1240 by 848 when
// there is no screen to ask.
PixelSize window_size(std::optional<PixelSize> screen);

}  // namespace app
