#pragma once
// The one request for an Anycubic printer's "/info" document, which both
// discovery and the session's start ask. The document carries the printer's
// device token: the exchange is never traced (the family keeps "/info" on
// port 18910 out of the trace) and the caller wipes the body once read.
#include "desktop/net/endpoint.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

inline constexpr std::uint64_t anycubic_info_limit = 8192;

// One GET of the endpoint's origin + "/info" with a body cap of 8192 bytes,
// ended only by its own deadline 1.8 s from now.
tessaline::platform::PrusaLinkHttpResponse request_anycubic_info(const Endpoint& endpoint);

}  // namespace desktop
