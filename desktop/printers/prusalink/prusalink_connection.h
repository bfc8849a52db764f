#pragma once
// A PrusaLink printer observed through tessaline::platform::PrusaLinkClient
// on a transport of its own: the engine's MD5, clock and client-nonce hooks,
// the profile's API key or Digest login, job details on every poll and the
// job's preview while media may be sampled.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/http_printer_connection.h"
#include "platform/printers/prusalink/prusalink_client.h"

namespace desktop {

class PrusaLinkConnection final : public HttpPrinterConnection {
 public:
  explicit PrusaLinkConnection(const Endpoint& endpoint);

  // Configures the client with the profile's auth mode and credentials;
  // false when the client refuses them or the address.
  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;

 private:
  tessaline::platform::PrusaLinkPollResult poll_client(const tessaline::core::PrinterProfile& profile,
                                                       std::uint64_t deadline_ms,
                                                       const tessaline::platform::PrusaLinkCancel& cancel) override;

  tessaline::platform::PrusaLinkClient client_;
  bool media_ = false;
};

}  // namespace desktop
