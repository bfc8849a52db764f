#pragma once
// The cloud account's cookie store over the website view's persistent
// network session: the sign-in pages write their cookies there, the
// account reads them back and removes all website data to sign out.
#include <webkit/webkit.h>

#include "app/cloud/cookie_store.h"

namespace app {

class WebKitCookieStore final : public CookieStore {
 public:
  explicit WebKitCookieStore(WebKitNetworkSession* session);
  // Cancels what is still pending; those calls never answer.
  ~WebKitCookieStore() override;
  WebKitCookieStore(const WebKitCookieStore&) = delete;
  WebKitCookieStore& operator=(const WebKitCookieStore&) = delete;

  void all_cookies(std::function<void(std::vector<Cookie>)> done) override;
  void remove_all_data(std::function<void()> done) override;

 private:
  WebKitNetworkSession* session_;
  GCancellable* cancellable_;
};

}  // namespace app
