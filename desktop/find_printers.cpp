#include "desktop/find_printers.h"

namespace desktop {

// Locates nothing until the port-probe sweep and the vendor lanes exist: an
// empty, complete search.
DiscoveryResult find_printers(const std::string& /*target*/, std::uint16_t /*port*/) {
  return DiscoveryResult{};
}

}  // namespace desktop
