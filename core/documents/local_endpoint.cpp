/*
 * Checks an endpoint by peeling it from the left: scheme, forbidden characters, port, then host.
 * Each step sees only what the one before left over, so their order matters. The host passes as a
 * private IPv4 address or as a local name.
 */
#include "core/documents/local_endpoint.h"

#include "core/text/host_text.h"

namespace tessaline::core {
namespace {

bool private_ipv4(std::string_view host) {
  const auto address = parse_dotted_quad(host);
  return address && private_ipv4_block(*address);
}

bool local_hostname(std::string_view host) {
  if (host.empty() || host.size() > 128) return false;
  if (host.front() == '-' || host.back() == '-') return false;
  if (host.find('.') != std::string_view::npos) {
    // The suffix .local has six characters, so a longer text is needed for a name to stand before
    // it. Other dotted names are refused.
    if (host.size() <= 6 || !host.ends_with(".local")) return false;
  } else if (numeric_host_label(host)) {
    // A bare number such as 134744072 or 0x7f000001 is an address to every
    // resolver, and not a private one we have checked.
    return false;
  }
  return host_labels_valid(host);
}

bool port_allowed(PrinterProtocol protocol) {
  if (printer_supports(protocol, http_endpoint)) return true;
  switch (protocol) {
    case PrinterProtocol::elegoo_sdcp:
    case PrinterProtocol::elegoo_cc2:
    case PrinterProtocol::uniformation_sdcp:
    case PrinterProtocol::creality_lan:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_local_printer_endpoint(std::string_view endpoint, PrinterProtocol protocol) {
  if (endpoint.empty() || !printer_protocol_supported(protocol)) return false;
  // Must run before the scheme is stripped below, since afterwards http and https look the same.
  if (protocol == PrinterProtocol::tinymaker && endpoint.starts_with("https://")) return false;

  std::string_view rest = endpoint;
  if (printer_supports(protocol, http_endpoint)) {
    if (rest.starts_with("http://")) {
      rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
      rest.remove_prefix(8);
    }
    if (rest.empty()) return false;
  } else if (rest.find("://") != std::string_view::npos) {
    return false;
  }
  // Runs after the scheme is gone, or its slashes would be refused too. Even a single trailing
  // slash fails here.
  if (rest.find_first_of("/?#@") != std::string_view::npos) return false;

  std::string_view host = rest;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    if (!port_allowed(protocol)) return false;
    const std::string_view port = rest.substr(colon + 1);
    // A second colon refuses IPv6 literals: fe80::1 splits at the first colon and leaves :1 as the
    // port.
    if (port.find(':') != std::string_view::npos || !port_number(port)) return false;
    if (protocol == PrinterProtocol::creality_lan && port != "9999" && port != "443") return false;
    host = rest.substr(0, colon);
  }
  return private_ipv4(host) || local_hostname(host);
}

}  // namespace tessaline::core
