/*
 * Counts and stores what one GET receives, then settles its outcome. The two takers add to
 * separate byte totals and return false to end the transfer; finish maps the way it ended to a
 * result and moves the response out, so it is to be called once, last.
 */
#include "desktop/net/http/http_transfer.h"

#include <utility>

#include "desktop/net/http/http_header_line.h"

namespace desktop {

using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpResponse;

bool HttpTransfer::take_header_line(std::string_view line) {
  // The total is never reset by a new status line, so interim responses count towards the same
  // cap.
  if (header_bytes_ + line.size() > max_http_header_bytes) return false;
  header_bytes_ += line.size();
  apply_header_line(response_, line);
  return true;
}

bool HttpTransfer::take_body(std::string_view chunk) {
  // Checked before the consumer sees the chunk, so streamed bodies are capped too.
  if (body_bytes_ + chunk.size() > max_body_bytes_) return false;
  body_bytes_ += chunk.size();
  if (consumer_) {
    if (consumer_(response_, chunk)) return true;
    // Lets finish tell a consumer's stop from an exceeded cap, since both end as write_refused.
    consumer_stopped_ = true;
    return false;
  }
  response_.body.append(chunk);
  return true;
}

PrusaLinkHttpResponse HttpTransfer::finish(HttpTransferEnd end) {
  if (end == HttpTransferEnd::complete || (end == HttpTransferEnd::write_refused && consumer_stopped_)) {
    return std::move(response_);
  }
  response_.body.clear();
  switch (end) {
    case HttpTransferEnd::timed_out:
      response_.error = PrusaLinkError::TimedOut;
      break;
    case HttpTransferEnd::write_refused:
      response_.error = PrusaLinkError::BadResponse;  // a cap was exceeded
      break;
    default:
      response_.error = PrusaLinkError::TransportFailed;
      break;
  }
  return std::move(response_);
}

}  // namespace desktop
