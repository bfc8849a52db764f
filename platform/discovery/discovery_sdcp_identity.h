#pragma once
// What discovery learns from the messages of a host on the SDCP port: an
// Attributes message names the printer (model, mainboard id), a later Status
// of that mainboard proves it, and its temperatures tell a filament printer
// (Elegoo) from a resin one (Uniformation). Any message that breaks a rule
// rejects the host for good. Pure: no network, no clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/discovery/discovery_identity.h"

namespace tessaline::platform {

class DiscoverySdcpIdentity {
 public:
  enum class Result : std::uint8_t {
    nothing = 0,     // nothing learned from this message
    rejected = 1,    // `failed` is set; every later message gives this too
    identified = 2,  // Attributes without Status named the printer
    complete = 3,    // a valid status of the named printer arrived
  };

  DiscoverySdcpIdentity();

  Result ingest(std::string_view message);

  // What has been learned; `supported` from the start.
  PrinterDiscoveryIdentity identity;
  // The root "Id" of the latest message that carried one, as sent: the
  // probe's requests must carry it back.
  std::string sdcp_id;
  bool complete = false;
  bool failed = false;

 private:
  Result fail();
};

// The probe's request: command 0 (status) or 1 (attributes); an empty
// mainboard id only with command 1. Nothing for any other input.
std::optional<std::string> discovery_sdcp_request(std::uint32_t command, std::string_view mainboard_id,
                                                  std::string_view id, std::uint64_t request_id,
                                                  std::uint64_t timestamp);

}  // namespace tessaline::platform
