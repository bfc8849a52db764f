#pragma once
// An Elegoo CC2 printer observed through a Cc2Session, pumped at the MQTT
// cadence: the session has its own clock and keeps no profile.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/elegoo_cc2/cc2_session.h"
#include "desktop/printers/printer_connection.h"

namespace desktop {

class Cc2Connection final : public PrinterConnection {
 public:
  explicit Cc2Connection(const Endpoint& endpoint);

  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;
  tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile, std::uint64_t now) override;

 private:
  Endpoint endpoint_;
  Cc2Session session_;
};

}  // namespace desktop
