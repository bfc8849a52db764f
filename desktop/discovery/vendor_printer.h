#pragma once
// One printer as a vendor discovery lane (Elegoo CC2 UDP, Anycubic SSDP)
// returns it: where its session connects and what its reply said.
#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

struct VendorPrinter {
  Endpoint endpoint;
  tessaline::platform::PrinterDiscoveryIdentity identity;
  bool credentials_hint = false;  // the lane knows the printer needs credentials
};

}  // namespace desktop
