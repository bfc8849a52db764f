#pragma once
// An Anycubic printer observed through an AnycubicSession, pumped at the MQTT
// cadence: the session has its own clock and keeps what it needs of the profile.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/anycubic/anycubic_session.h"
#include "desktop/printers/printer_connection.h"

namespace desktop {

class AnycubicConnection final : public PrinterConnection {
 public:
  // `endpoint`: where discovery found the printer's "/info" (port 18910).
  explicit AnycubicConnection(const Endpoint& endpoint);

  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;
  tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile, std::uint64_t now) override;

 private:
  Endpoint endpoint_;
  AnycubicSession session_;
};

}  // namespace desktop
