#pragma once
// The web engine's persistent data store as the cloud account sees it: the
// sign-in pages write their cookies there, the account reads them to check
// the session and removes everything to sign out.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Cookie {
  std::string name;
  std::string value;  // a session secret
  std::string domain;
  std::string path;
  std::optional<std::chrono::system_clock::time_point> expires;  // none: a session cookie
};

class CookieStore {
 public:
  virtual ~CookieStore() = default;
  // Hands every HTTP cookie of the store, in the store's order, to done on
  // the main thread.
  virtual void all_cookies(std::function<void(std::vector<Cookie>)> done) = 0;
  // Removes every kind of website data the store holds, whenever it was
  // made, then calls done on the main thread.
  virtual void remove_all_data(std::function<void()> done) = 0;
};

}  // namespace app
