#pragma once
// An OctoPrint server observed through tessaline::platform::OctoPrintClient
// on a transport of its own, with the profile's API key.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/http_printer_connection.h"
#include "platform/printers/octoprint/octoprint_client.h"

namespace desktop {

class OctoPrintConnection final : public HttpPrinterConnection {
 public:
  explicit OctoPrintConnection(const Endpoint& endpoint);

  // Configures the client with the profile's API key; false without a key
  // the client accepts, or for an address it refuses.
  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;

 private:
  tessaline::platform::PrusaLinkPollResult poll_client(const tessaline::core::PrinterProfile& profile,
                                                       std::uint64_t deadline_ms,
                                                       const tessaline::platform::PrusaLinkCancel& cancel) override;

  tessaline::platform::OctoPrintClient client_;
};

}  // namespace desktop
