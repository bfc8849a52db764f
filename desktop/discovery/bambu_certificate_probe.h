#pragma once
// Discovery's probe of a port 8883 that answered: a TLS handshake with the
// Bambu trust anchors and no expected name, in which the printer's own
// certificate tells who it is (its serial, and through it the model).
// Thread-safe: discovery runs several identity probes at once.
#include <optional>
#include <string>

#include "platform/discovery/discovery_identity.h"

namespace desktop {

// The identity of the Bambu printer at `address` (a local peer), port 8883;
// nothing when the host is refused, the connection or handshake fails
// (1 s to connect, 10 s to shake hands), or the certificate does not chain
// to the anchors as a printer's. Closes without a close notification.
std::optional<tessaline::platform::PrinterDiscoveryIdentity> bambu_certificate_probe(const std::string& address);

}  // namespace desktop
