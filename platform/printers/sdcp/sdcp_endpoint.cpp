/*
 * Splits a typed address into host and port and accepts only hosts meant for the local network.
 * The port is cut off first, then the host is tried as a dotted quad, and only text that is not
 * one goes through the name rules. The returned host is either the quad as typed or the name in
 * lower case.
 */
#include "platform/printers/sdcp/sdcp_endpoint.h"

#include <algorithm>

#include "core/text/ascii_text.h"
#include "core/text/host_text.h"
#include "platform/printers/sdcp/sdcp_identity.h"

namespace tessaline::platform {
namespace {

// A host of 128 bytes, a colon and five port digits make 134, which fits.
constexpr std::size_t max_text_bytes = 136;
constexpr std::size_t max_host_bytes = 128;
constexpr std::string_view local_suffix = ".local";

}  // namespace

std::optional<SdcpEndpoint> elegoo_sdcp_endpoint(std::string_view text) {
  if (text.empty() || text.size() > max_text_bytes || text.find_first_of("#/?@\\") != std::string_view::npos) {
    return std::nullopt;
  }
  SdcpEndpoint endpoint;
  std::string_view host = text;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    // A second colon refuses the text, which also rules out IPv6 addresses.
    if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> port = core::port_number(text.substr(colon + 1));
    if (!port) return std::nullopt;
    endpoint.port = *port;
    host = text.substr(0, colon);
  }

  if (const auto address = core::parse_dotted_quad(host)) {
    if (!core::private_ipv4_block(*address)) return std::nullopt;
    endpoint.host = host;
    return endpoint;
  }
  if (host.empty() || host.size() > max_host_bytes) return std::nullopt;
  const std::string lowered = core::ascii_lowered(host);
  // A name a resolver would read as a number could reach any address.
  if (core::numeric_host_label(lowered)) return std::nullopt;
  // A name without a dot passes here; "printer.local" passes by its suffix, "printer.example" does
  // not.
  if (lowered.find('.') != std::string::npos &&
      (lowered.size() < local_suffix.size() ||
       lowered.compare(lowered.size() - local_suffix.size(), local_suffix.size(), local_suffix) != 0)) {
    return std::nullopt;
  }
  if (std::none_of(lowered.begin(), lowered.end(), core::ascii_letter) || !core::host_labels_valid(lowered)) {
    return std::nullopt;
  }
  endpoint.host = lowered;
  return endpoint;
}

}  // namespace tessaline::platform
