/*
 * Splits an absolute URL by cutting pieces off a view from left to right: scheme, authority, then
 * path, query and fragment. The authority is cut again into user info, host and port. A failed
 * check returns nothing at once, so a caller never sees half-filled parts.
 */
#include "app/cloud/url_parts.h"

#include "core/text/ascii_text.h"
#include "core/text/host_text.h"

namespace app {
namespace {

// A digit, "+", "-" or "." passes only after the first character: "h2" is valid, "2h" is not.
bool scheme_valid(std::string_view scheme) {
  if (scheme.empty()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = tessaline::core::ascii_lower(scheme[i]);
    const bool letter = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  for (const char c : url) {
    // Holds for signed and unsigned char alike: a byte above 0x7f is either negative, so below the
    // space, or caught by the second test.
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !scheme_valid(url.substr(0, colon))) return std::nullopt;
  if (url.substr(colon + 1, 2) != "//") return std::nullopt;

  UrlParts parts;
  parts.scheme = tessaline::core::ascii_lowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" counts, so "a@b@host" yields "host" and not "b@host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets come first because an IPv6 literal has colons of its own: "[::1]:8443" gives host
  // "[::1]" and port "8443".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  parts.host = tessaline::core::ascii_lowered(host);
  if (!port.empty()) {
    const std::optional<std::uint16_t> number = tessaline::core::port_number(port);
    if (!number) return std::nullopt;
    parts.port = *number;
  }

  // The fragment goes before the query is looked for, since a "?" behind "#" belongs to the
  // fragment: "/a#b?c" has path "/a" and no query.
  const std::size_t fragment = rest.find('#');
  parts.has_fragment = fragment != std::string_view::npos;
  rest = rest.substr(0, fragment);
  const std::size_t query = rest.find('?');
  parts.has_query = query != std::string_view::npos;
  parts.path = std::string(rest.substr(0, query));
  return parts;
}

}  // namespace app
