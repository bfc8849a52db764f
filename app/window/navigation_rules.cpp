/*
 * Answers the engine's allow-or-cancel questions for both web views and follows the website view's
 * loads from request to commit or failure. Two counters make late callbacks harmless:
 * website_load_ decides whether a queued time-out still applies, and the controller's auth
 * generation whether a verify answer does. Both callbacks hold weak pointers, so a pending one
 * does not keep the rules alive. For a load the app asks for, load_requested must come before
 * load_started, which otherwise starts a second limit.
 */
#include "app/window/navigation_rules.h"

#include <utility>

#include "app/cloud/url_parts.h"
#include "core/text/ascii_text.h"

namespace app {

bool completes_login(const CloudAccount& cloud, std::optional<std::string_view> url) {
  if (!url || !cloud.trusted(url)) return false;
  const std::optional<UrlParts> parts = split_url(*url);
  if (!parts) return false;
  // Searching back from position 0 can match only at the start, so this is a prefix test.
  // "/auth/login" goes on to the exact comparison and fails it, while "/auth" and "/authors" count
  // as outside and end the sign-in.
  if (parts->path.rfind("/auth/", 0) != 0) return true;
  return parts->path == "/auth/confirmation";
}

std::shared_ptr<NavigationRules> NavigationRules::create(std::shared_ptr<ScannerController> controller,
                                                         WindowSide& side, std::shared_ptr<MainQueue> queue,
                                                         std::chrono::milliseconds load_limit) {
  // The constructor is private, so make_shared cannot call it. The object must be owned by a
  // shared_ptr, or weak_from_this would give the callbacks an empty pointer.
  return std::shared_ptr<NavigationRules>(
      new NavigationRules(std::move(controller), side, std::move(queue), load_limit));
}

NavigationRules::NavigationRules(std::shared_ptr<ScannerController> controller, WindowSide& side,
                                 std::shared_ptr<MainQueue> queue, std::chrono::milliseconds load_limit)
    : controller_(std::move(controller)), side_(side), queue_(std::move(queue)), load_limit_(load_limit) {}

bool NavigationRules::blocked(WebView view, std::optional<std::string_view> url) const {
  if (view == WebView::scanner) return controller_->pageReady() || url != controller_->home();
  if (!controller_->cloud()->trusted(url)) return true;
  const std::optional<UrlParts> parts = split_url(*url);
  // The path is lowered first, so "/Register" is caught too, and the word counts anywhere in the
  // path. A URL that cannot be split is blocked.
  return !parts || tessaline::core::ascii_lowered(parts->path).find("register") != std::string::npos;
}

Verdict NavigationRules::action(WebView view, std::optional<std::string_view> url, bool new_window) const {
  if (new_window || blocked(view, url)) return Verdict::cancel;
  return Verdict::allow;
}

Verdict NavigationRules::response(WebView view, std::optional<std::string_view> url, bool main_frame,
                                  bool showable) {
  // Decided before the frame and showable tests, so a page that ends the sign-in is noticed even
  // when the view could not display it.
  if (view == WebView::website && main_frame && completes_login(*controller_->cloud(), url)) {
    startFinishLogin();
    return Verdict::cancel;
  }
  if (!main_frame || !showable) return Verdict::cancel;
  const bool acceptable = view == WebView::scanner ? url == controller_->home() : controller_->cloud()->trusted(url);
  return acceptable ? Verdict::allow : Verdict::cancel;
}

void NavigationRules::startFinishLogin() {
  if (controller_->closing() || !side_.panel_shown()) return;
  finishLogin(controller_->bump_auth_generation());
}

void NavigationRules::load_requested(WebView view) {
  if (view != WebView::website) return;
  requested_ = true;
  startLoadLimit();
}

void NavigationRules::load_started(WebView view) {
  if (view != WebView::website) return;
  // Any new load in the website view voids a pending sign-in return.
  controller_->bump_auth_generation();
  // The load the app asked for has been limited since it asked (the engine
  // may first have to start the view's own web process).
  if (std::exchange(requested_, false)) return;
  startLoadLimit();
}

void NavigationRules::startLoadLimit() {
  // Queued time-outs are not withdrawn, only outdated. If load 1 starts and then load 2, the first
  // callback compares 1 with 2 and does nothing.
  const std::uint64_t load = ++website_load_;
  queue_->after(load_limit_, [weak = weak_from_this(), load] {
    if (const auto self = weak.lock()) self->loadTimedOut(load);
  });
}

void NavigationRules::load_committed(WebView view) {
  // Until the requested load has started, what ends is an older load.
  if (view == WebView::website && !requested_) ++website_load_;
}

void NavigationRules::loadTimedOut(std::uint64_t load) {
  if (load != website_load_ || controller_->closing()) return;
  // As if the load had failed: it is stopped, and the sign-in with it.
  load_failed(WebView::website, LoadFailure::other);
}

void NavigationRules::load_failed(WebView view, LoadFailure failure) {
  if (view != WebView::website) return;
  if (!requested_) ++website_load_;
  // A page cancelled by response() comes back here as policy_interrupted. Going on would call
  // hideAccount, whose bump would void the verify answer that the same response has just asked
  // for.
  if (!side_.panel_shown() || failure != LoadFailure::other) return;
  hideAccount();
  controller_->showSession(CloudAccount::Status::word(status_word::session_error));
}

void NavigationRules::hideAccount() {
  controller_->bump_auth_generation();
  side_.close_account_panel();
}

void NavigationRules::finishLogin(std::int64_t generation) {
  controller_->cloud()->verify([weak = weak_from_this(), generation](CloudAccount::Status status) {
    const auto self = weak.lock();
    if (!self) return;
    const ScannerController& controller = *self->controller_;
    // Must be tested before hideAccount, which advances the generation itself. A new load, the
    // back button or a newer return in the meantime also changes it, and this answer is then
    // dropped.
    if (controller.closing() || controller.authGeneration() != generation || !self->side_.panel_shown()) return;
    self->hideAccount();
    // Leaving the sign-in pages without a session is an error of the sign-in.
    if (status.key == status_word::sign_first) status = CloudAccount::Status::word(status_word::session_error);
    self->controller_->showSession(status);
  });
}

}  // namespace app
