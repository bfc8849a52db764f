#pragma once
// A TinyMaker printer observed through tessaline::platform::TinyMakerClient
// on a transport of its own; it needs no credentials.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/http_printer_connection.h"
#include "platform/printers/tinymaker/tinymaker_client.h"

namespace desktop {

class TinyMakerConnection final : public HttpPrinterConnection {
 public:
  explicit TinyMakerConnection(const Endpoint& endpoint);

  // Configures the client; false for an address it refuses.
  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;

 private:
  tessaline::platform::PrusaLinkPollResult poll_client(const tessaline::core::PrinterProfile& profile,
                                                       std::uint64_t deadline_ms,
                                                       const tessaline::platform::PrusaLinkCancel& cancel) override;

  tessaline::platform::TinyMakerClient client_;
};

}  // namespace desktop
