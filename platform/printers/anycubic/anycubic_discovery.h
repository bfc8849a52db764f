#pragma once
// How discovery recognises the signed Anycubic LAN printers: whether an SSDP
// reply announces one, the tally of one SSDP search and its candidates (the
// ANYCUBIC_SSDP line), and the identity an "/info" document gives, with a
// verdict on whether the printer's LAN control could be bootstrapped. The
// document carries the printer's device token: only its form is checked, and
// nothing of it is kept. Pure: no clock, no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json_tree.h"
#include "platform/discovery/discovery_identity.h"
#include "platform/http/prusalink_http.h"
#include "platform/printers/anycubic/anycubic_model_labels.h"

namespace tessaline::platform {

// The two SSDP searches, sent in this order. The HOST line names the
// multicast group also when a search goes to one target.
inline constexpr std::array<std::string_view, 2> anycubic_ssdp_searches{
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ac:3dprinter\r\n\r\n",
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n"};

inline constexpr std::size_t anycubic_ssdp_reply_limit = 1536;
inline constexpr std::size_t max_anycubic_candidates = 24;

// What one SSDP reply told besides its acceptance.
struct AnycubicSsdpEvidence {
  const char* model = "";          // a model label, or ""
  bool location_rejected = false;  // Anycubic signs, but a location that was refused
};

// The tally of one lane run.
struct AnycubicDiscoverySummary {
  std::uint32_t searches_sent = 0;
  std::uint32_t rejected_location = 0;
  std::uint32_t other_replies = 0;
  std::vector<AnycubicDiscoveryCandidate> candidates;  // at most 24, one per sender, first sighting first

  // Tallies one reply from `sender` (dotted text); true when it was accepted.
  bool observe(std::string_view reply, std::string_view sender);
};

// Whether an SSDP reply (at most 1536 bytes) from `sender` announces a signed
// Anycubic printer: an ST, NT or USN of "ac:3dprinter", or a location that is
// exactly the sender's own "/info" on port 18910. A location that names
// anything else refuses the reply. `evidence` may be null.
bool discovery_anycubic_ssdp_candidate(std::string_view reply, std::string_view sender, AnycubicSsdpEvidence* evidence);

// Records how the candidate's "/info" request went.
void record_probe(AnycubicDiscoveryCandidate& candidate, const PrusaLinkHttpResponse& response, bool identified);

// The summary as the ANYCUBIC_SSDP line's object; null when it cannot be built.
core::JsonTree anycubic_ssdp_json(const AnycubicDiscoverySummary& summary);

// The identity an "/info" document (at most 8192 bytes) from `sender` gives,
// with its verdict as compact JSON in `evidence`; nothing when the document
// is not an Anycubic printer's.
std::optional<PrinterDiscoveryIdentity> discovery_anycubic_identity(std::string_view body, std::string_view sender);

}  // namespace tessaline::platform
