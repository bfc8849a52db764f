#pragma once
// The discovery probe of a host that answers on the SDCP port: opens its
// WebSocket, asks for the attributes and, once the mainboard is named, once
// for the status, until the printer is proven, a message is rejected or
// 4.5 s have passed. Runs on the discovery thread.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

inline constexpr std::uint64_t sdcp_probe_ms = 4500;

// The printer's identity when proven, with its message id (which every later
// request must carry) in `sdcp_id_out`. When `evidence_out` is given it gets
// the SdcpObservation of what the host sent (empty when nothing was sampled
// or the WebSocket did not open). Both outputs are cleared first.
std::optional<tessaline::platform::PrinterDiscoveryIdentity> sdcp_identity(const Endpoint& endpoint,
                                                                          std::string& sdcp_id_out,
                                                                          std::string* evidence_out);

}  // namespace desktop
