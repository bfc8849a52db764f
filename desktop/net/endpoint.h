#pragma once
// Where one printer service was found, with what discovery learned about it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/printer_protocol.h"

namespace desktop {

// Which kind of DNS-SD service an endpoint came from; Plain for non-DNS-SD finds.
enum class BonjourService : std::uint32_t {
  Plain = 0,
  CrealityTcp = 1,
  CrealityUdp = 2,
  Snapmaker = 3,
  Ipps3d = 4,
  OtherTcp = 5,
  OtherUdp = 6,
};

struct Endpoint {
  std::string address;  // IPv4 dotted decimal
  std::uint16_t port = 0;
  std::optional<tessaline::core::PrinterProtocol> protocol;
  BonjourService kind = BonjourService::Plain;
  std::string model;
  std::string firmware_version;
  const char* evidence = nullptr;  // static label, never freed

  // Base URL of the printer's HTTP interface: "http://" + address, plus
  // ":" + port unless the port is 80. No trailing slash, no escaping.
  std::string origin() const;
};

}  // namespace desktop
