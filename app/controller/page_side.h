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

#include "app/controller/page_operation.h"
#include "app/message/message.h"

namespace app {

class PageSide {
 public:
  virtual ~PageSide() = default;

  // Hands the message to the page as the data of a "message" event on
  // window.chrome.webview. Whether it may be delivered at all is decided
  // before this is called.
  virtual void deliver(const Message& message) = 0;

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
