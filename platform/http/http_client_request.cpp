/*
 * Puts a cancel and deadline check in front of a GET and wipes the secret header value afterwards.
 * client_get asks poll_stopped once, before the transport call; from then on the transport has the
 * deadline and the cancel predicate.
 */
#include "platform/http/http_client_request.h"


#include "core/text/secure_wipe.h"

namespace tessaline::platform {

std::optional<PrusaLinkError> poll_stopped(const PrusaLinkCancel& cancel, const HttpClientClock& clock,
                                           std::uint64_t deadline_ms) {
  // Cancel is asked first, so a poll that is both cancelled and late reports Cancelled.
  if (cancel && cancel()) return PrusaLinkError::Cancelled;
  if (clock() >= deadline_ms) return PrusaLinkError::TimedOut;
  return std::nullopt;
}

PrusaLinkHttpResponse client_get(PrusaLinkHttpTransport& transport, const HttpClientClock& clock,
                                 PrusaLinkHttpRequest request, const PrusaLinkCancel& cancel) {
  PrusaLinkHttpResponse response;
  if (const std::optional<PrusaLinkError> stopped = poll_stopped(cancel, clock, request.deadline_ms)) {
    response.error = *stopped;
  } else {
    response = transport.get(request, cancel);
  }
  // Both branches reach this line. The request was taken by value, so this wipes the function's
  // own copy and not the caller's object.
  tessaline::core::wipe_string(request.header_value);
  return response;
}

bool plain_content_encoding(std::string_view encoding) {
  return encoding.empty() || encoding == "identity";
}

}  // namespace tessaline::platform
