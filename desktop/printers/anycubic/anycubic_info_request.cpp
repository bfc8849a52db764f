/*
 * Sends a single blocking GET bounded in size and time; its callback answers false on every call,
 * and the response goes back unexamined, so callers must check error and status themselves.
 */
#include "desktop/printers/anycubic/anycubic_info_request.h"

#include "desktop/clock/engine_clock.h"
#include "desktop/net/http/http.h"

namespace desktop {
namespace {

constexpr std::uint64_t info_deadline_ms = 1800;

}  // namespace

tessaline::platform::PrusaLinkHttpResponse request_anycubic_info(const Endpoint& endpoint) {
  Http http(endpoint);
  tessaline::platform::PrusaLinkHttpRequest request;
  request.url = endpoint.origin() + "/info";
  request.max_bytes = anycubic_info_limit;
  request.deadline_ms = now_ms() + info_deadline_ms;
  return http.get(request, [] { return false; });
}

}  // namespace desktop
