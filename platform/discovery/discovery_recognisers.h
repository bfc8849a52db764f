#pragma once
// Decide from one reply of a printer whether it belongs to a printer family,
// and what it says about itself. Pure: no I/O, clock or state; every input
// is a byte range from the network, and a reply that breaks any rule is not
// recognised at all, never partly. None keeps a reference to its input.
#include <optional>
#include <string>
#include <string_view>

#include "platform/discovery/discovery_identity.h"

namespace tessaline::platform {

// What a valid Bambu SSDP advertisement says.
struct BambuAdvertisement {
  std::string serial;  // the "usn" header: 8 to 32 ASCII letters and digits
  std::string model;   // "devmodel.bambu.com"; empty when absent
  std::string name;    // "devname.bambu.com"; empty when absent
};

// One received SSDP datagram (search reply or announcement) of a Bambu
// printer; nothing for anything else.
std::optional<BambuAdvertisement> discovery_bambu_advertisement(std::string_view datagram);

// A /server/info body that only Moonraker writes.
bool discovery_moonraker_signature(std::string_view body);

// An /api/version body of a TinyMaker, OctoPrint or PrusaLink server, tried
// in that order.
std::optional<PrinterDiscoveryIdentity> discovery_http_identity(std::string_view body);

// An /api/status body of a TinyMaker printer.
bool discovery_tinymaker_status(std::string_view body);

// With cc2_reply set, the Elegoo CC2 UDP discovery reply; otherwise an SDCP
// Attributes message of a Uniformation printer.
std::optional<PrinterDiscoveryIdentity> discovery_elegoo_identity(std::string_view body,
                                                                  bool cc2_reply);

}  // namespace tessaline::platform
