#pragma once
// The "/info" request that identifies an Anycubic printer on port 18910.
// Used by the Anycubic SSDP lane for each candidate and the target, by the
// driver for a reachable port 18910, and for DNS-SD endpoints hinted as
// Anycubic. Thread-safe; prints nothing.
#include <optional>

#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_identity.h"
#include "platform/printers/anycubic/anycubic_model_labels.h"

namespace desktop {

// The identity of the printer whose "/info" answers at the endpoint (port
// 18910, a local peer; anything else gives nothing and leaves `candidate`
// alone). The probe's outcome goes into `candidate` when one is given. The
// reply carries the printer's token: it is wiped once read. Takes at most 1.8 s.
std::optional<tessaline::platform::PrinterDiscoveryIdentity> anycubic_info(
    const Endpoint& endpoint, tessaline::platform::AnycubicDiscoveryCandidate* candidate);

}  // namespace desktop
