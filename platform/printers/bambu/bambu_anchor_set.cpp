// The anchor set of every executable that links no set of its own. Alone in
// its unit, so that a test-only executable's own set replaces it at link time.
#include <array>

#include "platform/printers/bambu/bambu_trust_anchors.h"

namespace tessaline::platform {

std::span<const BambuAnchorText> bambu_anchor_set() {
  static const std::array<BambuAnchorText, 2> set{{
      {bambu_trust_anchors(), bambu_trust_anchor_count},
      {bambu_device_anchors(), bambu_device_anchor_count},
  }};
  return set;
}

}  // namespace tessaline::platform
