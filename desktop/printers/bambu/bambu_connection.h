#pragma once
// A Bambu printer observed through a BambuSession, pumped at the MQTT
// cadence: the session has its own clock and keeps its own profile copy.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/bambu/bambu_session.h"
#include "desktop/printers/printer_connection.h"

namespace desktop {

class BambuConnection final : public PrinterConnection {
 public:
  explicit BambuConnection(const Endpoint& endpoint);

  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;
  tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile, std::uint64_t now) override;

 private:
  Endpoint endpoint_;
  BambuSession session_;
};

}  // namespace desktop
