#include "desktop/net/http/http.h"

#include <algorithm>
#include <string_view>

#include "desktop/net/http/macos_get.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {
namespace {

// The port on which "/info" answers with the printer's configuration.
constexpr std::uint16_t kConfigInfoPort = 18910;

// Replies to these paths are printer configuration files and stay out of the trace.
bool traced(const Endpoint& endpoint, std::string_view url) {
  const std::size_t origin_length = endpoint.origin().size();
  const std::string_view suffix = url.substr(std::min(origin_length, url.size()));
  if (suffix == "/api/config" || suffix == "/server/files/config/printer.cfg") return false;
  return !(suffix == "/info" && endpoint.port == kConfigInfoPort);
}

}  // namespace

tessaline::platform::PrusaLinkHttpResponse Http::get(const tessaline::platform::PrusaLinkHttpRequest& request,
                                                     const tessaline::platform::PrusaLinkCancel& cancel) {
  const bool record = traced(endpoint_, request.url);
  // An empty name files the exchange under the current trace session's protocol.
  tessaline::platform::DiagnosticTransportTrace trace;
  if (record) trace.request(request.url, "GET", "");
  tessaline::platform::PrusaLinkHttpResponse response = macos_get(endpoint_, request, cancel, {});
  if (record) {
    trace.response(response.http_status, response.content_type, response.body,
                   response.error == tessaline::platform::PrusaLinkError::None, "", response.content_encoding, false);
  }
  return response;
}

}  // namespace desktop
