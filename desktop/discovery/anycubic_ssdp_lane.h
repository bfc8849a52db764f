#pragma once
// The Anycubic SSDP lane: with a target, the target's "/info" is asked
// directly first; then two SSDP searches go to the multicast group (or to the
// target), the replies are tallied, and each candidate's "/info" is asked
// until a 12 s limit. Runs on a task of its own; prints nothing: the driver
// prints its ANYCUBIC_SSDP line and FOUND lines.
#include <optional>
#include <string>
#include <vector>

#include "desktop/discovery/vendor_printer.h"
#include "platform/discovery/discovery_identity.h"
#include "platform/printers/anycubic/anycubic_discovery.h"

namespace desktop {

struct AnycubicSearch {
  tessaline::platform::AnycubicDiscoverySummary summary;
  std::vector<VendorPrinter> printers;  // candidates whose "/info" was recognised, in candidate order
  // With a target: how its direct "/info" request went (its address stays
  // empty), and the identity it gave.
  std::optional<tessaline::platform::AnycubicDiscoveryCandidate> direct_candidate;
  std::optional<tessaline::platform::PrinterDiscoveryIdentity> direct_identity;
};

inline constexpr std::uint16_t ssdp_port = 1900;
inline constexpr const char* ssdp_group = "239.255.255.250";

// Reads one datagram waiting on `fd` (the lane's search socket) and tallies
// it when it is worth looking at. One per wait, so that a host that keeps the
// socket full cannot hold the lane past its listening time.
void take_anycubic_reply(int fd, const std::string& target, AnycubicSearch& search);

// One run of the lane for `target` (empty: the whole printer LAN). A target
// that is no local peer gives an empty search at once. Never fails; takes
// about 5 s of searching plus at most 12 s of identification.
AnycubicSearch discover_anycubic_ssdp(const std::string& target);

}  // namespace desktop
