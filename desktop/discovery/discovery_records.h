#pragma once
// The records one discovery run hands around: each located printer and the
// run's outcome, plus the words that say which lane or probe reported it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/printer_protocol.h"
#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

// One printer as the discovery driver keeps it. Its printer id is its 1-based
// position in the located list; the record is never changed once appended.
struct Located {
  Endpoint endpoint;  // where the printer answered
  tessaline::platform::PrinterDiscoveryIdentity identity;  // of the first report
  bool credentials_hint = false;  // the reporting lane says credentials are needed
  std::string network_identity;   // SDCP message id (16 or 32 hex digits), else empty

  Located() = default;
  Located(const Located&) = default;
  Located& operator=(const Located&) = default;
  // Moves leave the source's strings empty, like the identity's.
  Located(Located&& other) noexcept;
  Located& operator=(Located&& other) noexcept;
  ~Located() = default;
};

// Reports of the same address text, port and protocol denote one located
// printer; the same host may be located again on another port or protocol.
bool same_printer(const Located& located, const Endpoint& endpoint,
                  tessaline::core::PrinterProtocol protocol);

inline constexpr std::size_t max_located_printers = 24;

// The Anycubic port whose "/info" answers with the printer's configuration.
inline constexpr std::uint16_t anycubic_info_port = 18910;

struct DiscoveryResult {
  std::vector<Located> located;  // at most max_located_printers, in order of first report
  // The port-probe schedule was cut short, or no target was given and the
  // LAN had no host to probe.
  bool incomplete = false;
};

// The source word of each report; also the FOUND line's "source".
namespace discovery_source {
inline constexpr const char* bambu_announcement = "bambu_announcement";
inline constexpr const char* bambu_tls_identity = "bambu_tls_identity";
inline constexpr const char* cc2_udp_target = "cc2_udp_target";
inline constexpr const char* cc2_udp_broadcast = "cc2_udp_broadcast";
inline constexpr const char* anycubic_info = "anycubic_info";
inline constexpr const char* anycubic_ssdp_info = "anycubic_ssdp_info";
inline constexpr const char* sdcp_websocket_identity = "sdcp_websocket_identity";
inline constexpr const char* http_port_identity = "http_port_identity";
inline constexpr const char* bonjour_http_identity = "bonjour_http_identity";
inline constexpr const char* bonjour_anycubic_info = "bonjour_anycubic_info";
}  // namespace discovery_source

}  // namespace desktop
