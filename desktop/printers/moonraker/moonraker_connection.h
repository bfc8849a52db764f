#pragma once
// A Moonraker (Klipper) printer observed through a fresh MoonrakerSession on
// a transport of its own. Every poll sends the profile's API key, if any.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/http_printer_connection.h"
#include "desktop/printers/moonraker/moonraker_session.h"

namespace desktop {

class MoonrakerConnection final : public HttpPrinterConnection {
 public:
  explicit MoonrakerConnection(const Endpoint& endpoint);

  // Nothing to set up: the first poll introduces itself. Always true.
  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;

 private:
  tessaline::platform::PrusaLinkPollResult poll_client(const tessaline::core::PrinterProfile& profile,
                                                       std::uint64_t deadline_ms,
                                                       const tessaline::platform::PrusaLinkCancel& cancel) override;

  MoonrakerSession session_;
};

}  // namespace desktop
