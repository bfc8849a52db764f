#include "platform/printers/elegoo_cc2/elegoo_cc2_host.h"

#include <algorithm>

#include "core/text/ascii_text.h"
#include "core/text/host_text.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t max_text_bytes = 128;
constexpr std::string_view mqtt_port_suffix = ":1883";
// Bytes that would turn the text into a URL with a path, query, fragment,
// user or IPv6 literal, or split it in a header.
constexpr std::string_view refused_bytes = "\t\n\r #/?@[\\]";

bool digits_and_dots(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<std::string> elegoo_cc2_host(std::string_view text, bool allow_loopback) {
  if (text.empty() || text.size() > max_text_bytes) return std::nullopt;
  if (text.find_first_of(refused_bytes) != std::string_view::npos) return std::nullopt;
  std::string_view host = text;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (text.substr(colon) != mqtt_port_suffix) return std::nullopt;
    host = text.substr(0, colon);
  }

  if (const auto quad = core::parse_dotted_quad(host)) {
    const bool loopback = (*quad)[0] == 127;
    if (!core::private_ipv4_block(*quad) && !(allow_loopback && loopback)) return std::nullopt;
    return std::string(host);
  }
  // Resolvers read these as addresses, whatever their case: "LOCALHOST" is
  // loopback as much as "localhost", and "0X7f000001" is 127.0.0.1.
  if (digits_and_dots(host) || core::ascii_equal_ignoring_case(host, "localhost") ||
      (host.size() >= 2 && host[0] == '0' && (host[1] == 'x' || host[1] == 'X'))) {
    return std::nullopt;
  }
  if (host.find('.') != std::string_view::npos && !host.ends_with(".local")) return std::nullopt;
  if (!core::host_labels_valid(host)) return std::nullopt;
  return std::string(host);
}

bool elegoo_cc2_endpoint_valid(std::string_view text) { return elegoo_cc2_host(text, false).has_value(); }

}  // namespace tessaline::platform
