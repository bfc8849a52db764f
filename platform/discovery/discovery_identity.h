#pragma once
// What a discovery recogniser learned about one printer. Producers return it
// as an optional: empty means the reply was not recognised.
#include <string>

#include "core/model/printer_protocol.h"

namespace tessaline::platform {

struct PrinterDiscoveryIdentity {
  tessaline::core::PrinterProtocol protocol = tessaline::core::PrinterProtocol::moonraker;
  std::string model;             // the model text to show
  std::string serial;            // the printer's own identifier (serial, mainboard id, "sn", "cn")
  std::string model_id;          // the vendor's model identifier
  std::string firmware_version;
  std::string control_mode;      // "lan" or "cloud" where the family has one, else empty
  std::string evidence;          // recogniser evidence as compact JSON text
  std::string advertised_model;  // the model name exactly as advertised
  bool supported = false;        // a diagnostic session may connect to it
  bool eligible = false;         // its LAN control can be bootstrapped
  std::string brand;

  PrinterDiscoveryIdentity() = default;
  PrinterDiscoveryIdentity(const PrinterDiscoveryIdentity&) = default;
  PrinterDiscoveryIdentity& operator=(const PrinterDiscoveryIdentity&) = default;
  // Moves leave the source's strings empty, which std::string alone does
  // not promise, so a moved-from identity never shows stale texts.
  PrinterDiscoveryIdentity(PrinterDiscoveryIdentity&& other) noexcept;
  PrinterDiscoveryIdentity& operator=(PrinterDiscoveryIdentity&& other) noexcept;
  ~PrinterDiscoveryIdentity() = default;
};

}  // namespace tessaline::platform
