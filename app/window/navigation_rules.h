#pragma once
// Which navigations the two web views may make, and the return from the
// cloud's sign-in pages: the scanner view shows only its home page and only
// until the page is ready; the website view only the cloud's own pages,
// never its registration pages; a page that ends the sign-in is cancelled,
// the panel closes and the page learns the new session state.
//
// The web engine asks at two stages. A navigation action carries its URL
// (and whether it asks for a new window) but not the frame it targets; a
// response carries whether it is the main frame's document and whether the
// view can show it. The frame rule and the sign-in return are therefore
// decided on the response.
//
// A load of the website view that is not answered within
// sign_in_load_limit is ended as a failed load: the web engine gives a
// request no time-out of its own, and a service that takes the connection
// but never answers would leave the user before an empty panel.
//
// Everything runs on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/cloud/cloud_account.h"
#include "app/controller/scanner_controller.h"
#include "app/queue/main_queue.h"
#include "app/window/window_side.h"

namespace app {

enum class WebView { scanner, website };

enum class Verdict { allow, cancel };

// Why a load of the website view failed before it was committed.
enum class LoadFailure {
  cancelled,           // the load was cancelled (a stop, or a newer load)
  policy_interrupted,  // a policy decision of ours cancelled it
  other,               // network, TLS, HTTP stack: the sign-in cannot go on
};

// How long a load of the website view may go unanswered, from its start.
inline constexpr std::chrono::milliseconds sign_in_load_limit{60000};

// Whether the website view reaching url ends the sign-in: a trusted URL
// outside "/auth/", or exactly "/auth/confirmation".
bool completes_login(const CloudAccount& cloud, std::optional<std::string_view> url);

class NavigationRules : public std::enable_shared_from_this<NavigationRules> {
 public:
  // The window side must outlive the rules.
  static std::shared_ptr<NavigationRules> create(std::shared_ptr<ScannerController> controller, WindowSide& side,
                                                 std::shared_ptr<MainQueue> queue,
                                                 std::chrono::milliseconds load_limit = sign_in_load_limit);

  Verdict action(WebView view, std::optional<std::string_view> url, bool new_window) const;
  // May start the sign-in return.
  Verdict response(WebView view, std::optional<std::string_view> url, bool main_frame, bool showable);

  // The app asks the view for a load (the sign-in page); its limit runs
  // from here.
  void load_requested(WebView view);
  // A load's start, its first answer (the page is committed) and its
  // failure before that; each ends the limit of the load before it.
  void load_started(WebView view);
  void load_committed(WebView view);
  void load_failed(WebView view, LoadFailure failure);

  // The back button's action, also taken by the sign-in return.
  void hideAccount();

  // The sign-in return for one generation of the sign-in flow.
  void finishLogin(std::int64_t generation);

 private:
  NavigationRules(std::shared_ptr<ScannerController> controller, WindowSide& side, std::shared_ptr<MainQueue> queue,
                  std::chrono::milliseconds load_limit);
  bool blocked(WebView view, std::optional<std::string_view> url) const;
  void startFinishLogin();
  void startLoadLimit();
  void loadTimedOut(std::uint64_t load);

  const std::shared_ptr<ScannerController> controller_;
  WindowSide& side_;
  const std::shared_ptr<MainQueue> queue_;
  const std::chrono::milliseconds load_limit_;
  // Counts the website view's load starts, answers and failures: a limit
  // applies while nothing of these happened since its load started.
  std::uint64_t website_load_ = 0;
  bool requested_ = false;  // a load was asked for and has not started yet
};

}  // namespace app
