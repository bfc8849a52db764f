#pragma once
// The records every HTTP exchange with a printer shares: one GET request, its
// response, the outcome code, and the abstract transport the clients call.
// Clients hold a transport by reference and never know its implementation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::platform {

// Outcome of one HTTP request, or of a whole poll of an HTTP printer client.
// The transport itself produces only None, InvalidRequest, TimedOut,
// TransportFailed and BadResponse.
enum class PrusaLinkError : std::uint8_t {
  None = 0,             // an HTTP response arrived (whatever its status) / a sample was made
  InvalidRequest = 1,   // refused before sending, or client not configured
  Cancelled = 2,        // the client's cancel predicate fired around a request
  TimedOut = 3,         // deadline passed, or the transfer was aborted by deadline or cancel
  TransportFailed = 4,  // libcurl set-up or transfer failure
  AuthRejected = 5,
  DigestUnavailable = 6,
  BadResponse = 7,  // caps exceeded (transport) or a reply the client does not accept
  Busy = 8,         // HTTP 429 or 5xx
  PrinterOffline = 9,
};

struct PrusaLinkHttpRequest {
  std::string url;           // absolute, under the endpoint's origin + "/", at most 2048 bytes
  std::string header_name;   // empty, "X-Api-Key" or "Authorization"
  std::string header_value;  // a secret: it goes only onto the wire
  std::uint64_t max_bytes = 0;  // body cap, at most 1048576
  std::uint64_t deadline_ms = 0;  // absolute, engine clock
  std::optional<std::uint64_t> range_offset;
  std::uint32_t range_length = 0;  // a range is sent only with an offset and a non-zero length
};

inline constexpr std::size_t max_www_authenticate = 8;

struct PrusaLinkHttpResponse {
  PrusaLinkError error = PrusaLinkError::None;
  std::uint32_t http_status = 0;  // last status line received; 0 when none
  std::string body;
  std::vector<std::string> www_authenticate;  // in order received, at most 8
  std::string content_encoding;
  std::string content_type;
  std::string content_range;
  std::string etag;
  std::string last_modified;
};

using PrusaLinkCancel = std::function<bool()>;

// The HTTP transport of every HTTP printer client and probe, not only
// PrusaLink's; the name is the one the rest of the system knows it by.
class PrusaLinkHttpTransport {
 public:
  virtual ~PrusaLinkHttpTransport() = default;
  // One GET. The cancel predicate may be empty.
  virtual PrusaLinkHttpResponse get(const PrusaLinkHttpRequest& request, const PrusaLinkCancel& cancel) = 0;
};

}  // namespace tessaline::platform
