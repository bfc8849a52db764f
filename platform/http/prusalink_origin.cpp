#include "platform/http/prusalink_origin.h"

#include "core/text/ascii_text.h"
#include "core/text/host_text.h"

namespace tessaline::platform {
namespace {

bool numeric_host(std::string_view host) {
  for (const char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> prusalink_origin(std::string_view base, bool allow_loopback) {
  if (base.empty() || base.size() > 128) return std::nullopt;
  const std::string lowered = core::ascii_lowered(base);

  // rest, and later host, are views into lowered, so that string must stay alive and unchanged
  // until the origin is built.
  std::string_view rest = lowered;
  std::string_view scheme = "http://";
  std::uint16_t default_port = 80;
  if (rest.starts_with("https://")) {
    scheme = "https://";
    default_port = 443;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;

  std::string_view host = rest;
  std::uint16_t port = default_port;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    const auto parsed = core::port_number(rest.substr(colon + 1));
    if (!parsed) return std::nullopt;
    port = *parsed;
    host = rest.substr(0, colon);
  }
  if (host.empty() || host.size() > 128) return std::nullopt;

  // A host of digits and dots alone must parse as an address; it never falls through to the name
  // rules.
  if (numeric_host(host)) {
    const auto address = core::parse_dotted_quad(host);
    if (!address) return std::nullopt;
    const bool loopback = allow_loopback && (*address)[0] == 127;
    if (!core::private_ipv4_block(*address) && !loopback) return std::nullopt;
  } else if (host == "localhost") {
    if (!allow_loopback) return std::nullopt;
  } else {
    // "0x7f000001" and its kind are addresses to a resolver, not names.
    if (core::numeric_host_label(host)) return std::nullopt;
    // A single label such as printer may pass, and so may printer.local, but printer.example is
    // refused.
    if (host.find('.') != std::string_view::npos && !host.ends_with(".local")) return std::nullopt;
    if (!core::host_labels_valid(host)) return std::nullopt;
  }

  std::string origin(scheme);
  origin += host;
  // The port is compared with the scheme's own default: http drops :80, while https on port 80
  // keeps it.
  if (port != default_port) {
    origin += ':';
    origin += std::to_string(port);
  }
  return origin;
}

}  // namespace tessaline::platform
