/*
 * Runs one GET through macos_get and, when the trace takes this path, records the request before
 * it and the response after it, failed ones included.
 */
#include "desktop/net/http/http.h"

#include <algorithm>
#include <string_view>

#include "desktop/net/http/macos_get.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {

tessaline::platform::PrusaLinkHttpResponse Http::get(const tessaline::platform::PrusaLinkHttpRequest& request,
                                                     const tessaline::platform::PrusaLinkCancel& cancel) {
  // An empty name files the exchange under the current trace session's protocol.
  tessaline::platform::DiagnosticTransportTrace trace;
  const std::string_view url = request.url;
  // The path is what follows the origin. With an origin of 20 characters and a URL of 12, min
  // gives 12, so substr yields an empty view instead of throwing.
  const bool record =
      trace.traces_path(url.substr(std::min(endpoint_.origin().size(), url.size())), endpoint_.port);
  if (record) trace.request(request.url, "GET", "");
  tessaline::platform::PrusaLinkHttpResponse response = macos_get(endpoint_, request, cancel, {});
  if (record) {
    trace.response(response.http_status, response.content_type, response.body,
                   response.error == tessaline::platform::PrusaLinkError::None, "", response.content_encoding, false);
  }
  return response;
}

}  // namespace desktop
