#pragma once
// The canonical model labels of the signed Anycubic LAN printers, and the
// record of one such printer seen in SSDP replies.
#include <array>
#include <cstdint>
#include <string_view>

namespace tessaline::platform {

inline constexpr std::array<const char*, 6> anycubic_model_labels{
    "Kobra S1", "Kobra S1 Combo", "Kobra S1 Max", "Kobra 3", "Kobra 3 V2", "Kobra 3 Max"};

// The label a free model text names (case ignored, an "anycubic " prefix
// dropped), or "" when it names none. Never null; labels are static.
const char* discovery_anycubic_model_label(std::string_view model_text);

// How the "/info" probe of a candidate went.
namespace anycubic_outcome {
inline constexpr const char* verified = "verified";
inline constexpr const char* http_status = "http_status";
inline constexpr const char* probe_limit = "probe_limit";
inline constexpr const char* timeout = "timeout";
inline constexpr const char* transport_error = "transport_error";
inline constexpr const char* unsupported_encoding = "unsupported_encoding";
inline constexpr const char* identity_unrecognized = "identity_unrecognized";
}  // namespace anycubic_outcome

struct AnycubicDiscoveryCandidate {
  char address[16] = {};           // sender's dotted IPv4 text, NUL-terminated
  const char* model = nullptr;     // a static model label, or null
  const char* outcome = anycubic_outcome::probe_limit;  // a static outcome word
  std::uint16_t http_status = 0;
};

}  // namespace tessaline::platform
