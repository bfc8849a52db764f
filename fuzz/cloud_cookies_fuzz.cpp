// The cookies the sign-in pages left in the web engine's store, as the cloud
// account picks them for a request. Lines of the input: the cloud origin
// (the built-in one when it is not usable), the request path, then one
// cookie per line as name, value, domain, path and expiry separated by
// tabs (no expiry: a session cookie; else seconds from now, signed).
//
// The cookies picked must be exactly those whose domain, path and expiry
// match by the rules written out here, longest path (in characters) first,
// the store's order kept among equals; the header joins them. The session
// check then sends that header to the origin's session endpoint and nothing
// else, or sends nothing and answers "signFirst" when no cookie matches.
#include <chrono>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_cookies.h"
#include "app/cloud/cloud_origin.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tests/app/support/app_fakes.h"
#include "tests/app/support/manual_queue.h"

namespace {

using Clock = std::chrono::system_clock;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::optional<app::Cookie> cookie_of(std::string_view line, Clock::time_point now) {
  const std::vector<std::string_view> fields = split(line, '\t');
  if (fields.size() != 5) return std::nullopt;
  app::Cookie cookie{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                     std::nullopt};
  if (!fields[4].empty()) {
    std::int32_t seconds = 0;
    const auto [end, error] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), seconds);
    if (error != std::errc() || end != fields[4].data() + fields[4].size()) return std::nullopt;
    cookie.expires = now + std::chrono::seconds(seconds);
  }
  return cookie;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A domain with a leading dot covers its own name and every name below it;
// one without covers only itself.
bool domain_covers(std::string_view domain, std::string_view host) {
  const std::string name = lowered(domain);
  if (name.empty() || name.front() != '.') return host == name;
  const std::string_view base = std::string_view(name).substr(1);
  return host == base || (host.size() > base.size() && host.ends_with(base) && host[host.size() - base.size() - 1] == '.');
}

// The cookie path is the request path, or a leading part of it that ends
// at a "/".
bool path_covers(std::string_view cookie_path, std::string_view request_path) {
  if (!request_path.starts_with(cookie_path)) return false;
  return request_path.size() == cookie_path.size() || (!cookie_path.empty() && cookie_path.back() == '/') ||
         request_path[cookie_path.size()] == '/';
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::vector<const app::Cookie*> expected_cookies(const std::vector<app::Cookie>& store, std::string_view host,
                                                 std::string_view request_path, Clock::time_point now) {
  std::vector<const app::Cookie*> matching;
  std::size_t longest = 0;
  for (const app::Cookie& cookie : store) {
    if (!domain_covers(cookie.domain, host) || !path_covers(cookie.path, request_path)) continue;
    if (cookie.expires && !(*cookie.expires > now)) continue;
    matching.push_back(&cookie);
    longest = std::max(longest, characters(cookie.path));
  }
  std::vector<const app::Cookie*> ordered;
  for (std::size_t length = longest + 1; length-- > 0;) {
    for (const app::Cookie* cookie : matching) {
      if (characters(cookie->path) == length) ordered.push_back(cookie);
    }
  }
  return ordered;
}

std::string expected_header(const std::vector<const app::Cookie*>& cookies) {
  std::string header;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    header += (i == 0 ? "" : "; ") + cookies[i]->name + "=" + cookies[i]->value;
  }
  return header;
}

void check_session_request(const app::CloudOrigin& origin, const std::vector<app::Cookie>& store_cookies) {
  const auto queue = std::make_shared<app_test::ManualQueue>();
  const auto store = std::make_shared<app_test::FakeCookieStore>(queue);
  store->cookies = store_cookies;
  const auto transport = std::make_shared<app_test::ScriptedTransport>(queue);
  transport->answer = [](const app::CloudRequest&) { return app::CloudResponse{app::CloudFetch::answered, 401, ""}; };
  const auto account = app::CloudAccount::create(origin, store, transport);
  // The account takes the time itself: what it sends is judged against the
  // time before and after, one of which it must agree with.
  const std::string path = "/" + std::string(app::CloudAccount::session_path);
  const std::string before = expected_header(expected_cookies(store_cookies, origin.host, path, Clock::now()));
  std::optional<app::CloudStatus> status;
  account->verify([&](app::CloudStatus result) { status = std::move(result); });
  queue->run_due();
  const std::string after = expected_header(expected_cookies(store_cookies, origin.host, path, Clock::now()));
  FUZZ_CHECK(status.has_value() && status->key == app::status_word::sign_first && !status->session);

  if (transport->sent.empty()) {
    FUZZ_CHECK(after.empty());
    return;
  }
  FUZZ_CHECK(transport->sent.size() == 1);
  const app::CloudRequest& request = transport->sent.front();
  FUZZ_CHECK(!request.post && request.body.empty());
  FUZZ_CHECK(request.url == origin.url + std::string(app::CloudAccount::session_path));
  FUZZ_CHECK(request.timeout == app::CloudAccount::session_timeout);
  FUZZ_CHECK(request.headers.size() == 2);
  FUZZ_CHECK(transport->header("Accept") == "application/json");
  const std::optional<std::string> sent = transport->header("Cookie");
  FUZZ_CHECK(sent && !sent->empty());
  FUZZ_CHECK(*sent == before || *sent == after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> lines = split(fuzz::input_text(data, size), '\n');
  if (lines.size() < 2) return 0;
  const std::optional<app::CloudOrigin> parsed = app::parse_cloud_origin(lines[0]);
  const app::CloudOrigin origin = parsed ? *parsed : *app::parse_cloud_origin(app::default_cloud_origin);
  const std::string_view request_path = lines[1];

  const Clock::time_point now = Clock::now();
  std::vector<app::Cookie> store;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (std::optional<app::Cookie> cookie = cookie_of(lines[i], now)) store.push_back(std::move(*cookie));
  }

  const std::vector<const app::Cookie*> kept = app::CloudAccount::cookies(store, origin.host, request_path, now);
  FUZZ_CHECK(kept == expected_cookies(store, origin.host, request_path, now));
  FUZZ_CHECK(app::cookie_header(kept) == expected_header(kept));

  check_session_request(origin, store);
  return 0;
}
