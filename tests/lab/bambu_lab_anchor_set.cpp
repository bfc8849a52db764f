// The Bambu anchor set of the test-only executables (qv-scanner-engine-lab
// and the lab tests): the maker's anchors and the printer lab's CA, which
// the build makes. Linked as an object, it takes the place of the release
// set of the platform_printers_bambu library.
#include <array>

#include "platform/printers/bambu/bambu_trust_anchors.h"

namespace lab {
const char* lab_ca_certificate();  // generated from the lab CA by tools/embed_text.cmake
}  // namespace lab

namespace tessaline::platform {

std::span<const BambuAnchorText> bambu_anchor_set() {
  static const std::array<BambuAnchorText, 3> set{{
      {bambu_trust_anchors(), bambu_trust_anchor_count},
      {bambu_device_anchors(), bambu_device_anchor_count},
      {lab::lab_ca_certificate(), 1},
  }};
  return set;
}

}  // namespace tessaline::platform
