#pragma once
// A printer address as a user types it for an SDCP connection: a private
// IPv4 address or a local host name, optionally ":" and a port. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

inline constexpr std::uint16_t sdcp_default_port = 3030;

struct SdcpEndpoint {
  std::string host;  // lower-cased
  std::uint16_t port = sdcp_default_port;
};

// Nothing for a public address, a dotted name outside ".local", a name a
// resolver could read as a number, or any URL punctuation.
std::optional<SdcpEndpoint> elegoo_sdcp_endpoint(std::string_view text);

}  // namespace tessaline::platform
