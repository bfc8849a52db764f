/*
 * Turns WebKitGTK's asynchronous cookie and website-data calls into callbacks on one network
 * session. Each request moves its callback to the heap and passes it as the call's user data; the
 * matching completion function takes it back, finishes the call and runs it. Both requests share
 * one cancellable, which the destructor cancels, so a completion that reports cancellation frees
 * its callback without running it.
 */
#include "app/gtk/webkit_cookie_store.h"

#include <cstring>
#include <memory>

#include "core/text/secure_wipe.h"

namespace app {
namespace {

using CookiesDone = std::function<void(std::vector<Cookie>)>;
using ClearDone = std::function<void()>;

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

Cookie cookie_of(SoupCookie* soup) {
  Cookie cookie;
  cookie.name = soup_cookie_get_name(soup);
  cookie.value = soup_cookie_get_value(soup);
  cookie.domain = soup_cookie_get_domain(soup);
  cookie.path = soup_cookie_get_path(soup);
  // A cookie without an expiry date gives null here, and expires keeps its initial value.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    // The Unix time holds whole seconds only, so the fraction is added back: 12.25 s becomes 12 s
    // plus 250000 microseconds.
    cookie.expires = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(g_date_time_to_unix(expires))) +
                     std::chrono::microseconds(g_date_time_get_microsecond(expires));
  }
  return cookie;
}

// The cookie's value is a session secret: its copy in the web engine's
// answer goes before the answer is freed.
void free_cookie(gpointer data) {
  auto* soup = static_cast<SoupCookie*>(data);
  if (const char* value = soup_cookie_get_value(soup)) {
    tessaline::core::wipe_bytes(const_cast<char*>(value), std::strlen(value));
  }
  soup_cookie_free(soup);
}

void got_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  // Owning the callback from the first line frees it on the early return too.
  const std::unique_ptr<CookiesDone> done(static_cast<CookiesDone*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  std::vector<Cookie> cookies;
  // Any error but cancellation goes on with a null list, so done gets an empty vector, just as for
  // a store without cookies.
  if (error != nullptr) {
    const bool gone = cancelled(error);
    g_error_free(error);
    if (gone) return;
  }
  for (GList* item = list; item != nullptr; item = item->next) cookies.push_back(cookie_of(static_cast<SoupCookie*>(item->data)));
  g_list_free_full(list, free_cookie);
  (*done)(std::move(cookies));
}

void cleared(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ClearDone> done(static_cast<ClearDone*>(data));
  GError* error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  // done takes no result: it runs after a failed clear as well as a successful one, and only
  // cancellation keeps it silent.
  if (error != nullptr) {
    const bool gone = cancelled(error);
    g_error_free(error);
    if (gone) return;
  }
  (*done)();
}

}  // namespace

WebKitCookieStore::WebKitCookieStore(WebKitNetworkSession* session)
    : session_(WEBKIT_NETWORK_SESSION(g_object_ref(session))), cancellable_(g_cancellable_new()) {}

WebKitCookieStore::~WebKitCookieStore() {
  // The completion functions use only their user data, not this object, so they may still arrive
  // after it is gone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(session_);
}

void WebKitCookieStore::all_cookies(std::function<void(std::vector<Cookie>)> done) {
  webkit_cookie_manager_get_all_cookies(webkit_network_session_get_cookie_manager(session_), cancellable_, got_cookies,
                                        new CookiesDone(std::move(done)));
}

void WebKitCookieStore::remove_all_data(std::function<void()> done) {
  // A time span of 0 takes everything, whenever it was made.
  webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(session_), WEBKIT_WEBSITE_DATA_ALL,
                                    0, cancellable_, cleared, new ClearDone(std::move(done)));
}

}  // namespace app
