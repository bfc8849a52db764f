// The scanner view's web process has ended (it crashed or was killed): the
// view keeps its last picture but the page will never answer again. The
// app stops everything as when it quits, tells the user, and ends once the
// alert is answered.
#include "app/gtk/app_alert.h"
#include "app/gtk/scanner_window.h"

namespace app {

void ScannerWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<ScannerWindow*>(self);
  if (window->shut_down_) return;  // the app is ending anyway
  window->shutdown();
  show_alert(window->application_, window->window_, page_lost_heading, page_lost_detail(reason));
}

}  // namespace app
