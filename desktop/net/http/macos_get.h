#pragma once
// The engine's one way to fetch from a printer over HTTP: a single bounded,
// validated GET over libcurl's easy interface (this is the Linux libcurl
// build of it). Plain http:// to a local peer only: no proxy, no redirects,
// no TLS; every exchange bounded in time, header bytes and body bytes.
#include <string_view>

#include "desktop/net/endpoint.h"
#include "desktop/net/http/http_transfer.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

inline constexpr std::size_t max_http_url_bytes = 2048;
inline constexpr std::uint64_t max_http_body_bytes = 1048576;
// No single exchange may take longer, whatever its deadline.
inline constexpr std::uint64_t max_http_exchange_ms = 4500;

// One GET of request.url, which must lie under endpoint.origin() + "/".
// Refused before sending (InvalidRequest): a bad URL, cap or header, or an
// endpoint that is not a local peer. TimedOut: the deadline passed or the
// cancel predicate (may be empty) fired, before or during the transfer.
// BadResponse: headers or body over their caps. TransportFailed: anything
// else. A failed exchange keeps the status and headers received but no body.
// The libcurl GET; its name is the one the rest of the system calls it by.
tessaline::platform::PrusaLinkHttpResponse macos_get(const Endpoint& endpoint,
                                                     const tessaline::platform::PrusaLinkHttpRequest& request,
                                                     const tessaline::platform::PrusaLinkCancel& cancel,
                                                     const HttpBodyConsumer& consumer);

}  // namespace desktop
