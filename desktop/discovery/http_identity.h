#pragma once
// The HTTP identity probe of one endpoint, over the engine's traced HTTP
// transport, within 4.5 s.
#include <optional>

#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

// The HTTP printer (Moonraker, OctoPrint, TinyMaker, PrusaLink) that answers
// at the endpoint's origin, if any. Blocks for at most the probe's budget
// plus the transport's reaction to cancellation.
std::optional<tessaline::platform::PrinterDiscoveryIdentity> identify(const Endpoint& endpoint);

}  // namespace desktop
