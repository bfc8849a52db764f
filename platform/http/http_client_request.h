#pragma once
// The request step the polling HTTP printer clients (TinyMaker, OctoPrint)
// share: nothing goes out once the poll is cancelled or late, and a secret
// header value is wiped as soon as the request has been sent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// Engine-clock milliseconds; the clients are handed the engine's clock.
using HttpClientClock = std::function<std::uint64_t()>;

// Cancelled when the cancel predicate (which may be empty) returns true,
// else TimedOut when the clock has reached the deadline; nothing while the
// poll may go on.
std::optional<PrusaLinkError> poll_stopped(const PrusaLinkCancel& cancel, const HttpClientClock& clock,
                                           std::uint64_t deadline_ms);

// Sends the request unless poll_stopped (with the request's deadline) says
// otherwise, in which case the response carries only that outcome. The
// request's header value is wiped either way.
PrusaLinkHttpResponse client_get(PrusaLinkHttpTransport& transport, const HttpClientClock& clock,
                                 PrusaLinkHttpRequest request, const PrusaLinkCancel& cancel);

// The body arrived as sent: no content encoding, or "identity".
bool plain_content_encoding(std::string_view encoding);

}  // namespace tessaline::platform
