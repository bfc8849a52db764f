#include "app/cloud/cloud_cookies.h"

#include <gtest/gtest.h>

#include "app/cloud/cloud_account.h"

using app::CloudAccount;
using app::Cookie;
using namespace std::chrono_literals;

namespace {

constexpr const char* cookie_host = "cloud.lab.test";
constexpr const char* session_path = "/desktop-scanner/session";
const auto now_seconds = std::chrono::system_clock::time_point(std::chrono::hours(480000));

std::vector<std::string> names_sent(const std::vector<Cookie>& store, const char* path = session_path) {
  std::vector<std::string> names;
  for (const Cookie* cookie : CloudAccount::cookies(store, cookie_host, path, now_seconds)) names.push_back(cookie->name);
  return names;
}

}  // namespace

TEST(CloudCookies, DomainPathAndExpiryDecideWhatIsSent) {
  struct Case {
    const char* name;
    Cookie cookie;
    bool sent;
  };
  const Case cases[] = {
      {"exact host", {"a", "1", "cloud.lab.test", "/", std::nullopt}, true},
      {"host in capitals", {"a", "1", "CLOUD.Lab.Test", "/", std::nullopt}, true},
      {"host with a leading dot", {"a", "1", ".cloud.lab.test", "/", std::nullopt}, true},
      {"parent domain with a dot", {"a", "1", ".lab.test", "/", std::nullopt}, true},
      {"parent domain without a dot", {"a", "1", "lab.test", "/", std::nullopt}, false},
      {"sibling host", {"a", "1", "other.lab.test", "/", std::nullopt}, false},
      {"sibling with a dot", {"a", "1", ".other.lab.test", "/", std::nullopt}, false},
      {"host below the origin", {"a", "1", "api.cloud.lab.test", "/", std::nullopt}, false},
      {"suffix without a label boundary", {"a", "1", ".d.lab.test", "/", std::nullopt}, false},
      {"endpoint path", {"a", "1", cookie_host, session_path, std::nullopt}, true},
      {"first component", {"a", "1", cookie_host, "/desktop-scanner", std::nullopt}, true},
      {"first component with slash", {"a", "1", cookie_host, "/desktop-scanner/", std::nullopt}, true},
      {"prefix in characters only", {"a", "1", cookie_host, "/desk", std::nullopt}, false},
      {"another path", {"a", "1", cookie_host, "/account", std::nullopt}, false},
      {"below the endpoint", {"a", "1", cookie_host, "/desktop-scanner/session/x", std::nullopt}, false},
      {"expired", {"a", "1", cookie_host, "/", now_seconds - 1s}, false},
      {"expiring now", {"a", "1", cookie_host, "/", now_seconds}, false},
      {"not yet expired", {"a", "1", cookie_host, "/", now_seconds + 1s}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_sent({c.cookie}).size(), c.sent ? 1u : 0u) << c.name;
  }
}

TEST(CloudCookies, LongestPathFirstThenStoreOrder) {
  const std::vector<Cookie> store = {
      {"root", "r", cookie_host, "/", std::nullopt},
      {"first", "1", ".lab.test", "/desktop-scanner", std::nullopt},
      {"other", "o", "other.lab.test", "/desktop-scanner/session", std::nullopt},
      {"root2", "r2", cookie_host, "/", std::nullopt},
      {"full", "f", cookie_host, session_path, std::nullopt},
  };
  EXPECT_EQ(names_sent(store), (std::vector<std::string>{"full", "first", "root", "root2"}));
  EXPECT_EQ(app::cookie_header(CloudAccount::cookies(store, cookie_host, session_path, now_seconds)),
            "full=f; first=1; root=r; root2=r2");
  EXPECT_EQ(app::cookie_header({}), "");
}
