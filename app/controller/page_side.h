#pragma once
// The window as the page bridge and the scan relay see it: the web view that
// shows the page, the account panel, the default browser and the report
// export. The window layer implements it with its toolkit; tests record it.
// Every call comes on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/page_operation.h"
#include "app/message/message.h"

namespace app {

class PageSide {
 public:
  virtual ~PageSide() = default;

  // Hands the messages (compact JSON texts, in order) to the page, each as
  // the data of a "message" event on window.chrome.webview, and calls done
  // on the main thread once the page has run them or could not take them;
  // the texts are the caller's and are wiped after this returns. Whether
  // they may be delivered at all is decided before this is called.
  virtual void deliver(const std::vector<std::string>& messages, std::function<void()> done) = 0;

  // The scanner view's current URL; nothing when it has none.
  virtual std::optional<std::string> page_url() const = 0;

  // Whether the account panel (the cloud's sign-in pages) is shown.
  virtual bool panel_shown() const = 0;

  // Hides the scanner view and shows the account panel loading url.
  virtual void show_sign_in(const std::string& url) = 0;

  // Opens url in the user's default browser; false when the system could not.
  virtual bool open_browser(const std::string& url) = 0;

  // Saves ("save") or uploads ("upload") the page's report archive for this
  // message; calls done once with false when it failed (the bridge then tells
  // the page), true when it has told the page its result itself.
  virtual void export_report(std::string_view type, Message message,
                             std::shared_ptr<const PageOperation> operation, std::function<void(bool)> done) = 0;
};

}  // namespace app
