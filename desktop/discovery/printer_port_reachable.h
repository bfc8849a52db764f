#pragma once
// Whether a printer on the LAN accepts TCP connections on a port.
#include <cstdint>

#include "desktop/net/endpoint.h"

namespace desktop {

// True when the endpoint's address passes the local peer gate and a TCP
// connect to its port completes within `timeout_ms` (0: only when it
// completes at once). The socket is closed again before returning.
bool printer_port_reachable(const Endpoint& endpoint, std::uint32_t timeout_ms);

}  // namespace desktop
