#pragma once
// What an SDCP parser made of one message, and the sticky faults that end a
// connection. Shared by the Elegoo and Uniformation parsers; read by the
// session.
#include <cstdint>

namespace tessaline::platform {

enum class SdcpIngest : std::uint8_t {
  nothing = 0,   // no identity or status applied (a reply, a notice, an empty status)
  identity = 1,  // Attributes applied, no Status in the message
  status = 2,    // a Status applied
  rejected = 3,  // a fault is set, by this message or an earlier one
};

enum class SdcpFault : std::uint8_t {
  none = 0,
  invalid_mainboard = 1,  // the configured mainboard id is not 16 or 32 hex digits
  malformed = 6,          // a message or identity broke the rules
  foreign = 7,            // a message of another printer (mainboard id or topic)
};

}  // namespace tessaline::platform
