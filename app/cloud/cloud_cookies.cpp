/*
 * Chooses the stored cookies that go with a request and joins them into one header value.
 * CloudAccount::cookies returns pointers into the caller's vector, which must stay alive and
 * unchanged until cookie_header has read them.
 */
#include "app/cloud/cloud_cookies.h"

#include "app/cloud/cloud_account.h"
#include "core/text/ascii_text.h"

#include <algorithm>

namespace app {
namespace {

// Only the cookie's domain is folded, so host must already be lower-case. ".example.com" matches
// "example.com" and "a.example.com" but not "badexample.com", because the compared suffix keeps
// its dot.
bool domain_matches(std::string_view cookie_domain, std::string_view host) {
  const std::string domain = tessaline::core::ascii_lowered(cookie_domain);
  if (!domain.empty() && domain.front() == '.') {
    return host == std::string_view(domain).substr(1) || host.ends_with(domain);
  }
  return host == domain;
}

// The added "/" stops matches inside a path component: "/desktop" does not cover
// "/desktop-scanner/session", "/desktop-scanner" does.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path == request_path) return true;
  std::string prefix(cookie_path);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return request_path.starts_with(prefix);
}

// Characters, not bytes: a UTF-8 continuation byte does not start one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<const Cookie*> CloudAccount::cookies(const std::vector<Cookie>& store, std::string_view origin_host,
                                                 std::string_view request_path,
                                                 std::chrono::system_clock::time_point now) {
  std::vector<const Cookie*> kept;
  for (const Cookie& cookie : store) {
    if (!domain_matches(cookie.domain, origin_host) || !path_matches(cookie.path, request_path)) continue;
    if (cookie.expires && *cookie.expires <= now) continue;
    kept.push_back(&cookie);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Cookie* a, const Cookie* b) {
    return characters(a->path) > characters(b->path);
  });
  return kept;
}

std::string cookie_header(const std::vector<const Cookie*>& cookies) {
  // Sized up front: a growing string would leave copies of the values in
  // the blocks it outgrew.
  std::size_t size = 0;
  // The 3 covers "=" and "; ". The first pair has no separator, so the reservation is two bytes
  // more than needed.
  for (const Cookie* cookie : cookies) size += cookie->name.size() + cookie->value.size() + 3;
  std::string header;
  header.reserve(size);
  for (const Cookie* cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie->name;
    header += '=';
    header += cookie->value;
  }
  return header;
}

}  // namespace app
