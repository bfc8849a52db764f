#pragma once
// One scan as the user asked for it on the command line.
#include <cstdint>
#include <string>

namespace tessaline::platform {

struct DiagnosticRequest {
  std::string target;          // dotted IPv4 of the one printer to scan; empty: the whole LAN
  std::uint16_t port = 0;      // the one port to probe on the target; 0: the discovery port plan
  std::uint32_t seconds = 30;  // observation time per printer, 30 to 600
  bool media = false;          // camera and thumbnail media may be sampled
};

}  // namespace tessaline::platform
