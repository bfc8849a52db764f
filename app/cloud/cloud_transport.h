#pragma once
// How the cloud account's requests reach the service. The account builds
// each request and judges each answer; the transport only moves the bytes
// (libcurl in the app, a script in tests).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/secure_wipe.h"

namespace app {

// The most reply body the app reads, announced or counted.
inline constexpr std::size_t max_cloud_reply_bytes = 65536;

// What a request's timeout bounds besides its connection (TCP and TLS),
// which must always be made within it.
enum class CloudLimit {
  whole,    // the request ends once timeout has passed since it began
  stalled,  // the request ends once no byte has moved either way for timeout
};

struct CloudRequest {
  std::string url;
  bool post = false;
  // Name and value; values may be secrets (the cookie header, the CSRF token).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{0};
  CloudLimit limit = CloudLimit::whole;
};

// Wipes the header values of a request that is sent or dropped: the cookie
// header holds the sign-in and the CSRF header its token.
inline void wipe_request_secrets(CloudRequest& request) {
  for (auto& header : request.headers) tessaline::core::wipe_string(header.second);
}

enum class CloudFetch {
  answered,          // status and body hold the service's answer
  transport_failed,  // no answer: connection, TLS, time-out or a cut reply
  refused,           // an answer the app does not read: too long, or from another URL
  cancelled,         // the transport was shut down
};

struct CloudResponse {
  CloudFetch outcome = CloudFetch::transport_failed;
  long status = 0;
  std::string body;
};

class CloudTransport {
 public:
  virtual ~CloudTransport() = default;
  // Sends the request without holding the main thread and calls done with
  // the outcome on the main thread. The header values are wiped once the
  // request has been sent.
  virtual void perform(CloudRequest request, std::function<void(CloudResponse)> done) = 0;
};

}  // namespace app
