#pragma once
// Which TCP ports discovery probes on a host, in which order, how long a
// connect may take, and which identity probe fits a port that answers.
#include <cstddef>
#include <cstdint>

namespace tessaline::platform {

// Identity probe families a probe may name.
inline constexpr std::uint8_t probe_family_http = 0;
inline constexpr std::uint8_t probe_family_bambu_tls = 1;
inline constexpr std::uint8_t probe_family_sdcp = 6;
inline constexpr std::uint8_t probe_family_anycubic_info = 9;

struct DiscoveryProbe {
  std::uint16_t port = 0;
  std::uint8_t family = probe_family_http;
  bool http = false;  // an HTTP identity probe applies to the port
  std::uint32_t timeout_ms = 250;
  // A printer service lives here, but no identity probe can tell which printer.
  bool unidentifiable = false;
};

struct DiscoveryPortPlan {
  // 0: the printer ports; 1: survey (printer ports, then the further known ports).
  std::uint32_t mode = 0;
  // `port` governs the plan: a non-zero port is the only one; 0 in survey mode is every port.
  bool explicit_port = false;
  std::uint16_t port = 0;

  // What the plan knows about one port, with the ordinary connect time-out.
  DiscoveryProbe known(std::uint16_t port) const;
  // The index-th probe; the empty probe (port 0) from count() on.
  DiscoveryProbe at(std::size_t index) const;
  std::size_t count() const;
};

}  // namespace tessaline::platform
