#pragma once
// An Elegoo or Uniformation SDCP printer observed through an SdcpSession.
#include <cstdint>
#include <string>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"
#include "desktop/printers/printer_connection.h"
#include "desktop/printers/sdcp/sdcp_session.h"

namespace desktop {

class SdcpConnection final : public PrinterConnection {
 public:
  // `network_identity`: the message id discovery learned (may be empty).
  SdcpConnection(const Endpoint& endpoint, std::string network_identity);

  bool start(const tessaline::core::PrinterProfile& profile, bool media) override;
  tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile, std::uint64_t now) override;

 private:
  Endpoint endpoint_;
  std::string network_identity_;
  SdcpSession session_;
};

}  // namespace desktop
