/*
 * Moves Located records and decides whether a report means a printer already located.
 */
#include "desktop/discovery/discovery_records.h"

#include <utility>

namespace desktop {

Located::Located(Located&& other) noexcept { *this = std::move(other); }

// The strings are cleared explicitly because a moved-from string has unspecified contents; the
// move constructor relies on this too. The self check keeps that clearing from wiping a record
// assigned to itself.
Located& Located::operator=(Located&& other) noexcept {
  if (this == &other) return *this;
  endpoint = std::move(other.endpoint);
  other.endpoint.address.clear();
  other.endpoint.model.clear();
  other.endpoint.firmware_version.clear();
  identity = std::move(other.identity);
  credentials_hint = other.credentials_hint;
  network_identity = std::move(other.network_identity);
  other.network_identity.clear();
  return *this;
}

bool same_printer(const Located& located, const Endpoint& endpoint,
                  tessaline::core::PrinterProtocol protocol) {
  return located.endpoint.address == endpoint.address &&
         located.endpoint.port == endpoint.port && located.identity.protocol == protocol;
}

}  // namespace desktop
