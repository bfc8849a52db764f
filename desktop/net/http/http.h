#pragma once
// The HTTP transport the printer clients and discovery probes are handed:
// bound to one printer endpoint, it performs each GET with macos_get and
// records the exchange in the transport trace.
#include <utility>

#include "desktop/net/endpoint.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

class Http final : public tessaline::platform::PrusaLinkHttpTransport {
 public:
  explicit Http(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

  // One GET; the request and its response go into the trace, unless the
  // trace session's printer family keeps the path out of it.
  tessaline::platform::PrusaLinkHttpResponse get(const tessaline::platform::PrusaLinkHttpRequest& request,
                                                 const tessaline::platform::PrusaLinkCancel& cancel) override;

 private:
  Endpoint endpoint_;
};

}  // namespace desktop
