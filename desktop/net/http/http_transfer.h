#pragma once
// What one GET takes in while libcurl runs it: every header line and body
// chunk passes its cap here on its way into the response (or to a streaming
// consumer), and the way the transfer ended decides what of it the caller
// gets. No I/O: libcurl's callbacks call the takers.
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/http/prusalink_http.h"

namespace desktop {

inline constexpr std::uint64_t max_http_header_bytes = 16384;

// Takes each body chunk with the response so far (status and headers)
// instead of storing it; false ends the transfer early, which is no error.
using HttpBodyConsumer =
    std::function<bool(const tessaline::platform::PrusaLinkHttpResponse& so_far, std::string_view chunk)>;

enum class HttpTransferEnd : std::uint8_t {
  complete,       // the whole response arrived
  write_refused,  // a taker refused its bytes: a cap, or the consumer stopped
  timed_out,      // the deadline or the cancel predicate ended it
  failed,         // anything else
};

class HttpTransfer {
 public:
  // `consumer` may be empty (the body is stored) and must outlive the transfer.
  HttpTransfer(std::uint64_t max_body_bytes, const HttpBodyConsumer& consumer)
      : max_body_bytes_(max_body_bytes), consumer_(consumer) {}

  // One received header line, status lines included. False: the header
  // bytes would exceed their cap, and the transfer must end.
  bool take_header_line(std::string_view line);
  // One body chunk. False: the body would exceed its cap, or the consumer
  // asked to stop; the transfer must end.
  bool take_body(std::string_view chunk);

  // The response for the caller: all of it when complete or stopped by the
  // consumer; otherwise the error, the status and headers, and no body.
  tessaline::platform::PrusaLinkHttpResponse finish(HttpTransferEnd end);

 private:
  std::uint64_t max_body_bytes_;
  const HttpBodyConsumer& consumer_;
  tessaline::platform::PrusaLinkHttpResponse response_;
  std::uint64_t header_bytes_ = 0;
  std::uint64_t body_bytes_ = 0;
  bool consumer_stopped_ = false;
};

}  // namespace desktop
