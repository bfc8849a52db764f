#pragma once
// The reply an Elegoo CC2 printer sends to the UDP discovery broadcast. Pure.
#include <optional>
#include <string_view>

#include "platform/printers/sdcp/sdcp_identity.h"

namespace tessaline::platform {

struct ElegooCc2Discovery {
  ElegooIdentity identity;    // brand, model, serial ("sn"), firmware version
  bool lan_status = false;    // the printer is in LAN mode
  bool token_status = false;  // an access token is set on the printer
};

// 1 to 32 bytes of ASCII letters, digits, "_" and "-".
bool elegoo_cc2_serial_valid(std::string_view text);

// A bounded JSON object of at most 4096 bytes whose "id" is 0 and whose
// "result" names a model, a valid serial and both status flags; nothing
// otherwise.
std::optional<ElegooCc2Discovery> parse_elegoo_cc2_discovery(std::string_view reply);

}  // namespace tessaline::platform
