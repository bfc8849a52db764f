#pragma once
// One search of the local network for printers: every located printer with
// the identity it answered with, in the order first reported.
#include <cstdint>
#include <string>

#include "desktop/discovery/discovery_records.h"
#include "desktop/discovery/discovery_services.h"

namespace desktop {

// `target` is empty (the whole LAN) or an address the local peer gate
// accepted; `port` is 0 (every default printer port) or one checked port.
// Blocking; prints its own progress and FOUND lines on standard error.
// Returns within 180 s plus what the probes and lanes in flight still need.
DiscoveryResult find_printers(const std::string& target, std::uint16_t port);

// find_printers with the network reached through `services`.
DiscoveryResult run_discovery(const std::string& target, std::uint16_t port,
                              const DiscoveryServices& services);

}  // namespace desktop
