/*
 * Computes the starting window size: a 1366 by 768 screen gives 1240 by 736.
 */
#include "app/window/window_size.h"

#include <algorithm>

namespace app {

PixelSize window_size(std::optional<PixelSize> screen) {
  if (!screen) return {1240, 848};
  return {std::min(screen->width, 1240), std::min(screen->height - 32, 880)};
}

}  // namespace app
