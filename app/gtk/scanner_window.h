#pragma once
// The app's one window on GTK 4 and WebKitGTK: the scanner view showing the
// web user interface from the app folder, and the account panel (a back
// button above the website view) showing the cloud's sign-in pages. The
// rules live in the toolkit-free controller, navigation rules and report
// export; this class only wires the toolkit to them.
//
// Everything runs on the main thread.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "app/controller/scanner_controller.h"
#include "app/gtk/glib_main_queue.h"
#include "app/window/app_folder.h"
#include "app/window/navigation_rules.h"
#include "app/window/window_side.h"

namespace app {

class ScannerWindow final : public WindowSide, public std::enable_shared_from_this<ScannerWindow> {
 public:
  struct Built {
    std::shared_ptr<ScannerWindow> window;
    std::string error;  // a sentence for the user when there is no window
  };

  // Builds the window for the app folder and loads the page; nothing is
  // shown yet. Fails, with no window made, when the string catalogue cannot
  // be read or is not an object of string arrays, or the settings name an
  // unusable cloud origin.
  static Built create(GtkApplication* application, const AppFolder& folder, std::shared_ptr<GlibMainQueue> queue);
  ~ScannerWindow() override;
  ScannerWindow(const ScannerWindow&) = delete;
  ScannerWindow& operator=(const ScannerWindow&) = delete;

  GtkWindow* window() const { return window_; }
  const std::shared_ptr<ScannerController>& controller() const { return controller_; }

  // Stops the scan processes and the page bridge, once, as the app ends.
  void shutdown();

  // PageSide
  void deliver(const std::vector<std::string>& messages, std::function<void()> done) override;
  std::optional<std::string> page_url() const override;
  bool panel_shown() const override;
  void show_sign_in(const std::string& url) override;
  bool open_browser(const std::string& url) override;
  void export_report(std::string_view type, Message message, std::shared_ptr<const PageOperation> operation,
                     std::function<void(bool)> done) override;

  // WindowSide
  void close_account_panel() override;
  void ask_save_path(const std::string& file_name, std::function<void(std::optional<std::string>)> done) override;
  void read_archive_chunk(std::uint64_t offset, std::uint64_t count,
                          std::function<void(std::optional<std::string>)> done) override;
  bool write_file_atomically(const std::string& path, const std::string& bytes) override;

 private:
  ScannerWindow() = default;
  std::string build(GtkApplication* application, const AppFolder& folder, std::shared_ptr<GlibMainQueue> queue);
  void build_views(const std::string& bridge);
  void build_layout(const std::string& back_title);
  void connect_view(WebKitWebView* view);
  void connect_keys();
  WebView which(WebKitWebView* view) const { return view == scanner_ ? WebView::scanner : WebView::website; }

  // Page transport (page_transport.cpp)
  static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
  void receive(JSCValue* value);

  // Navigation (web_view_policy.cpp)
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
  static gboolean on_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);

  // Report files (report_files.cpp)
  static void on_save_response(GtkNativeDialog* dialog, int response, gpointer self);
  void finish_save(std::optional<std::string> path);

  // The scanner view's web process is gone (page_lost.cpp)
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  // Keys (window_keys.cpp)
  static gboolean on_key(GtkEventControllerKey* keys, guint keyval, guint keycode, GdkModifierType state,
                         gpointer self);
  static void on_back(GtkButton* button, gpointer self);

  GtkApplication* application_ = nullptr;
  // Each a reference of ours, so that nothing is gone before this is.
  GtkWindow* window_ = nullptr;
  WebKitWebView* scanner_ = nullptr;
  WebKitWebView* website_ = nullptr;
  GtkWidget* account_panel_ = nullptr;
  GtkWidget* back_ = nullptr;
  GtkEventController* keys_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitNetworkSession* page_session_ = nullptr;
  WebKitNetworkSession* cloud_session_ = nullptr;
  GCancellable* pending_ = nullptr;  // cancels page calls and launches when the app ends
  GtkNativeDialog* save_dialog_ = nullptr;
  std::function<void(std::optional<std::string>)> save_done_;

  std::shared_ptr<GlibMainQueue> queue_;
  std::shared_ptr<ScannerController> controller_;
  std::shared_ptr<NavigationRules> rules_;
  AppFolder folder_;
  std::string home_;
  std::string token_;
  bool shut_down_ = false;
};

}  // namespace app
