#pragma once
// Which HTTP printer, if any, answers at an origin: a short, fixed chain of
// GET requests (Moonraker's /server/info, then /api/version and what that
// calls for) read by the discovery recognisers. The transport, clock and
// cancel predicate are the caller's, so the chain is tested without a network.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model/printer_protocol.h"
#include "platform/discovery/discovery_identity.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// `origin` has no trailing slash ("http://host" or "http://host:port");
// `deadline_ms` is on `clock`'s scale and no request outlives it. `hint` is
// the protocol an advertisement named, if any. Nothing when no family is
// recognised, a request it needed failed, or `cancel` fired on the way.
std::optional<PrinterDiscoveryIdentity> discover_http_printer(
    PrusaLinkHttpTransport& transport, const std::string& origin,
    std::optional<tessaline::core::PrinterProtocol> hint, std::uint64_t deadline_ms,
    const std::function<std::uint64_t()>& clock, const std::function<bool()>& cancel);

}  // namespace tessaline::platform
