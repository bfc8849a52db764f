#pragma once
// The Elegoo CC2 discovery lane: CC2 printers answer a small JSON request on
// UDP port 52700. The request goes to the target, or to the printer LAN's
// broadcast address, twice; every valid reply becomes one row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/discovery/vendor_printer.h"

namespace desktop {

inline constexpr std::uint16_t cc2_discovery_port = 52700;

// The row a valid discovery reply from `source` (dotted text) gives: the
// printer's MQTT endpoint, its identity in "lan" or "cloud" control mode, and
// a credentials hint when it is in LAN mode with an access code set. Nothing
// for a reply that is not a valid CC2 discovery reply.
std::optional<VendorPrinter> cc2_vendor_printer(const std::string& source, std::string_view datagram);

// Reads one datagram waiting on `fd` (the UDP socket that sent the request)
// and, when it is a reply discover_cc2 takes, adds its row to `found`. One
// per wait, so that a host that keeps the socket full cannot hold the lane
// past its round.
void take_cc2_reply(int fd, const std::string& target, std::vector<VendorPrinter>& found);

// Asks the target (a local peer), or the whole printer LAN when `target` is
// empty, and returns one row per printer in the order the replies came, at
// most 24: the first reply of an address and serial wins. Replies from
// another port, another host than the target, a host that is no local peer,
// or of more than 4096 bytes are dropped. Never fails: an empty result when
// nothing valid answers or the lane cannot start. Takes about 2.8 s.
std::vector<VendorPrinter> discover_cc2(const std::string& target);

}  // namespace desktop
