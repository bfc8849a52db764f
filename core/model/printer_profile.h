#pragma once
// One configured printer: how to reach it and what it calls itself.
#include <cstdint>
#include <string>

#include "core/model/printer_protocol.h"

namespace tessaline::core {

struct PrinterProfile {
  std::uint32_t id = 0;  // non-zero and unique; the engine numbers discovered printers from 1
  PrinterProtocol protocol = PrinterProtocol::moonraker;
  std::string display_name;
  // Host with an optional port; HTTP drivers may carry an "http://" origin.
  std::string endpoint;
  std::string api_key;      // the Anycubic session keeps the device id here
  std::string serial;
  std::string access_code;  // the Anycubic session keeps the key pin here
  std::string manufacturer;
  std::string model;
  std::string brand;
  std::uint8_t http_auth_mode = 0;  // PrusaLink: 0 API key, 1 HTTP Digest
  std::string http_username;
  std::string http_password;
  // An identity the printer uses on the network apart from its serial
  // (SDCP: the message id every request must carry).
  std::string network_identity;
  std::string driver_module;  // kept for the device settings rules
};

// Wipes the profile's credentials: API key, access code, HTTP user name and
// HTTP password. Serial and identities are not secrets and stay.
void wipe_credentials(PrinterProfile& profile);

}  // namespace tessaline::core
