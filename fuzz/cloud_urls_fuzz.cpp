// Which URLs belong to the cloud service. The first line of the input is
// an origin setting, the rest a URL the login web view is about to show.
//
// An origin taken is a plain https origin of valid host labels that reads
// back as itself and trusts its own pages. A URL trusted for an origin must
// lead a web browser to that origin's host on the https port without a user
// name: the browser's reading is written out here after the URL Standard
// (tabs and line breaks dropped, backslashes as slashes, any number of
// slashes after the scheme, the host percent-decoded), so that a URL the
// app reads one way and the web engine another is caught. A URL that ends
// the sign-in is always a trusted one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_origin.h"
#include "app/cloud/url_parts.h"
#include "app/window/navigation_rules.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/percent_decoding.h"

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct BrowserView {
  std::string scheme;
  std::string host;
  bool userinfo = false;
  bool default_port = true;  // no port, or the scheme's own
};

// Where a browser goes for an https URL; nothing when it would not go.
std::optional<BrowserView> browser_view(std::string_view input) {
  std::string url;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && static_cast<unsigned char>(url[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(url[last - 1]) <= 0x20) --last;
  const std::string_view text = std::string_view(url).substr(first, last - first);

  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  BrowserView view;
  view.scheme = lowered(text.substr(0, colon));
  if (view.scheme != "https") return view;

  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    view.userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.find(']');
  const std::size_t port_colon =
      authority.find(':', authority.starts_with("[") && bracket != std::string_view::npos ? bracket : 0);
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : port) {
    if (!digit(c)) return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  view.default_port = port.empty() || number == 443;
  view.host = lowered(fuzz::percent_decoded(host));
  return view;
}

bool label_character(char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '-'; }

// Dot-separated labels of 1 to 63 lower-case letters, digits and "-", none
// starting or ending with "-".
bool host_labels(std::string_view host) {
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!label_character(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

void check_split(std::string_view url) {
  const std::optional<app::UrlParts> parts = app::split_url(url);
  if (!parts) return;
  for (const char c : url) FUZZ_CHECK(c > ' ' && c < 0x7f);
  FUZZ_CHECK(!parts->scheme.empty() && parts->scheme == lowered(parts->scheme));
  FUZZ_CHECK(lowered(url.substr(0, parts->scheme.size())) == parts->scheme);
  FUZZ_CHECK(url.substr(parts->scheme.size(), 3) == "://");
  FUZZ_CHECK(!parts->host.empty() && parts->host == lowered(parts->host));
  FUZZ_CHECK(parts->host.find_first_of("/?#@") == std::string::npos);
  FUZZ_CHECK(!parts->port || (*parts->port >= 1 && *parts->port <= 65535));
  FUZZ_CHECK(parts->path.empty() || parts->path.front() == '/');
  FUZZ_CHECK(parts->path.find_first_of("?#") == std::string::npos);
}

void check_trusted(const app::CloudOrigin& origin, std::string_view url) {
  if (!app::trusted_url(origin, url)) return;
  const std::optional<BrowserView> view = browser_view(url);
  FUZZ_CHECK(view.has_value());
  FUZZ_CHECK(view->scheme == "https");
  FUZZ_CHECK(view->host == origin.host);
  FUZZ_CHECK(!view->userinfo);
  FUZZ_CHECK(view->default_port);
}

void check_origin(std::string_view text) {
  const std::optional<app::CloudOrigin> origin = app::parse_cloud_origin(text);
  if (!origin) return;
  FUZZ_CHECK(host_labels(origin->host));
  FUZZ_CHECK(origin->url == "https://" + origin->host + "/");
  const std::optional<BrowserView> view = browser_view(text);
  FUZZ_CHECK(view && view->scheme == "https" && view->host == origin->host && !view->userinfo && view->default_port);
  const std::optional<app::CloudOrigin> again = app::parse_cloud_origin(origin->url);
  FUZZ_CHECK(again && again->url == origin->url && again->host == origin->host);
  FUZZ_CHECK(app::trusted_url(*origin, origin->url));
  FUZZ_CHECK(app::trusted_url(*origin, origin->endpoint("auth/login")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const std::size_t line_end = text.find('\n');
  const std::string_view origin_text = text.substr(0, line_end);
  const std::string_view url = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);

  check_origin(origin_text);
  check_split(url);
  const std::optional<app::CloudOrigin> parsed = app::parse_cloud_origin(origin_text);
  const app::CloudOrigin origin = parsed ? *parsed : *app::parse_cloud_origin(app::default_cloud_origin);
  check_trusted(origin, url);
  check_trusted(origin, origin_text);

  const auto account = app::CloudAccount::create(origin, nullptr, nullptr);
  if (app::completes_login(*account, url)) FUZZ_CHECK(app::trusted_url(origin, url));
  FUZZ_CHECK(!app::completes_login(*account, std::nullopt));
  return 0;
}
