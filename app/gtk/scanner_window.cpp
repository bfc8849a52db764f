/*
 * Builds the app's window around two web views, one for the local scanner page and one for the
 * cloud website, and ties them to the controller and the navigation rules. create() runs build(),
 * where order matters: settings, token and page URL come first, then the sessions, the controller
 * and rules, the widgets, and last the page load. A step that fails returns its message, and
 * create() then shuts the half-built window down. shutdown() does its work once, whoever calls it
 * first, and stops what could still call back; the references are dropped only in the destructor.
 */
#include "app/gtk/scanner_window.h"

#include <glib/gstdio.h>

#include "app/cloud/cloud_settings.h"
#include "app/cloud/curl_cloud_transport.h"
#include "app/gtk/webkit_cookie_store.h"
#include "app/window/bridge_script.h"
#include "app/window/report_export.h"
#include "app/window/ui_catalogue.h"
#include "app/window/window_size.h"
#include "core/text/bridge_post.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

constexpr const char* window_title = "Tessaline Scanner";

// The user's first preferred language; nothing when only the C locale is set.
std::optional<std::string> first_language() {
  // GLib puts "C" in this list even when the user has set languages, so only a first entry of "C"
  // or "POSIX" means that there is no preference.
  const gchar* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr) return std::nullopt;
  const std::string first = names[0];
  if (first == "C" || first == "POSIX") return std::nullopt;
  return first;
}

// The usable size of the first monitor; nothing without a display.
std::optional<PixelSize> screen_size() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
  auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  return PixelSize{area.width, area.height};
}

// A folder of the user's own: made when missing, and kept to the user
// (it holds the cloud's sign-in cookies).
bool private_folder(const std::string& path) {
  // The mode given here applies only to folders that this call creates; the chmod below brings one
  // that already existed to 0700 too.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
  return g_chmod(path.c_str(), 0700) == 0;
}

// The website view's persistent session under the user's XDG folders.
WebKitNetworkSession* cloud_session(std::string& error) {
  const std::string data = std::string(g_get_user_data_dir()) + "/tessaline-scanner";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/tessaline-scanner";
  // The parents are listed as well as their website folders, because private_folder resets the
  // mode of only the last folder on a path.
  for (const std::string& folder : {data, data + "/website", cache, cache + "/website"}) {
    if (!private_folder(folder)) {
      error = "Tessaline Scanner could not make its folder " + folder + ".";
      return nullptr;
    }
  }
  WebKitNetworkSession* session = webkit_network_session_new((data + "/website").c_str(), (cache + "/website").c_str());
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               (data + "/website/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

ScannerWindow::Built ScannerWindow::create(GtkApplication* application, const AppFolder& folder,
                                           std::shared_ptr<GlibMainQueue> queue) {
  std::shared_ptr<ScannerWindow> window(new ScannerWindow());
  std::string error = window->build(application, folder, std::move(queue));
  // An empty text means success, so each failing step of build() must return a non-empty one, or a
  // half-built window would be handed out as good.
  if (!error.empty()) {
    window->shutdown();
    return {nullptr, std::move(error)};
  }
  return {std::move(window), ""};
}

std::string ScannerWindow::build(GtkApplication* application, const AppFolder& folder,
                                 std::shared_ptr<GlibMainQueue> queue) {
  application_ = application;
  folder_ = folder;
  queue_ = std::move(queue);
  // Shared by the window's asynchronous calls: shutdown() cancels it, so that those still open
  // finish with an error.
  pending_ = g_cancellable_new();

  const CatalogueResult catalogue = load_catalogue(folder.catalogue);
  if (!catalogue.catalogue) return catalogue.error;
  const CloudOriginSetting origin = load_cloud_origin();
  if (!origin.origin) return origin.error;
  // The token is written into the bridge script and compared with the one in each post by
  // receive(), so it has to exist before the script is made.
  token_ = tessaline::core::bridge_token();
  if (token_.empty()) return "Tessaline Scanner could not get random bytes for its page bridge.";
  GError* failure = nullptr;
  // GLib escapes the path, so a folder "My Apps" becomes "My%20Apps". This one string is loaded
  // into the view, handed to the controller as home and compared with the URL in each post, so the
  // three cannot differ in spelling.
  gchar* home = g_filename_to_uri(folder.home_file.c_str(), nullptr, &failure);
  if (home == nullptr) {
    std::string message = "The page " + folder.home_file.string() + " has no file URL: " + failure->message;
    g_error_free(failure);
    return message;
  }
  home_ = home;
  g_free(home);

  std::string error;
  cloud_session_ = cloud_session(error);
  if (cloud_session_ == nullptr) return error;
  // Nothing the local page stores survives the run.
  page_session_ = webkit_network_session_new_ephemeral();
  // Neither view saves anything the web hands it.
  for (WebKitNetworkSession* session : {page_session_, cloud_session_}) {
    g_signal_connect(session, "download-started", G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
  }

  auto cloud = CloudAccount::create(*origin.origin, std::make_shared<WebKitCookieStore>(cloud_session_),
                                    std::make_shared<CurlCloudTransport>(queue_));
  // The controller keeps a plain reference to this window. That avoids an ownership cycle through
  // controller_, but the window has to outlive the controller.
  controller_ = ScannerController::create(queue_, *this, cloud, home_, folder.helper);
  rules_ = NavigationRules::create(controller_, *this, queue_);

  const std::string label = back_label(*catalogue.catalogue, ui_language_index(first_language()));
  build_views(bridge_script(catalogue.catalogue->bytes, token_));
  build_layout(back_title(label, origin.origin->url));
  connect_keys();

  rules_->hideAccount();  // the panel starts hidden, the scanner view focused
  // The load comes last, when the injected script, the message handler and the controller are in
  // place for the page's first post.
  webkit_web_view_load_uri(scanner_, home_.c_str());
  return {};
}

void ScannerWindow::build_views(const std::string& bridge) {
  content_ = webkit_user_content_manager_new();
  // TOP_FRAME keeps the script, and the token in it, out of frames inside the page. DOCUMENT_START
  // puts the bridge in place before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content_, "scanner", nullptr);
  g_signal_connect(content_, "script-message-received::scanner", G_CALLBACK(on_script_message), this);

  // A new widget's reference is floating; sinking it makes it the window's own, apart from the one
  // the widget tree takes later.
  scanner_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", page_session_,
                                                            "user-content-manager", content_, nullptr)));
  // The website view runs no script of ours and has no message handler.
  website_ = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", cloud_session_, nullptr)));
  connect_view(scanner_);
  connect_view(website_);
  g_signal_connect(scanner_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void ScannerWindow::build_layout(const std::string& back_title) {
  // GTK owns a toplevel from the start, so a plain ref adds ours. It keeps window_ valid after the
  // user closes the window, which wind_down() relies on when it asks whether the window is still
  // realized.
  window_ = GTK_WINDOW(g_object_ref(gtk_application_window_new(application_)));
  gtk_window_set_title(window_, window_title);
  const PixelSize size = window_size(screen_size());
  gtk_window_set_default_size(window_, size.width, size.height);

  // The panel lies above the scanner view and covers it while shown.
  GtkWidget* content = gtk_overlay_new();
  // The request is set on the content because GTK does not let a window shrink below what its
  // child needs.
  gtk_widget_set_size_request(content, minimum_window_size.width, minimum_window_size.height);
  gtk_overlay_set_child(GTK_OVERLAY(content), GTK_WIDGET(scanner_));

  account_panel_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(account_panel_, "background");
  back_ = GTK_WIDGET(g_object_ref_sink(gtk_button_new_with_label(back_title.c_str())));
  gtk_widget_set_halign(back_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(back_, 12);
  gtk_widget_set_margin_top(back_, 7);
  gtk_widget_set_margin_bottom(back_, 7);
  g_signal_connect(back_, "clicked", G_CALLBACK(on_back), this);
  gtk_widget_set_vexpand(GTK_WIDGET(website_), TRUE);
  gtk_box_append(GTK_BOX(account_panel_), back_);
  gtk_box_append(GTK_BOX(account_panel_), GTK_WIDGET(website_));
  gtk_overlay_add_overlay(GTK_OVERLAY(content), account_panel_);

  gtk_window_set_child(window_, content);
}

// shutdown() comes first because it still uses the controller, the message handler and the save
// dialog. The handlers that carry this are cut next, since GTK or WebKit may hold the objects
// longer than we do, and our references go last. The null checks serve a build that failed early.
ScannerWindow::~ScannerWindow() {
  shutdown();
  for (gpointer object : {static_cast<gpointer>(content_), static_cast<gpointer>(scanner_),
                          static_cast<gpointer>(website_), static_cast<gpointer>(back_),
                          static_cast<gpointer>(keys_)}) {
    if (object != nullptr) g_signal_handlers_disconnect_by_data(object, this);
  }
  if (window_ != nullptr) g_object_unref(window_);
  // Ours are references of their own: the views, the back button and the
  // key controller outlive a window that GTK has already destroyed.
  for (gpointer object : {static_cast<gpointer>(scanner_), static_cast<gpointer>(website_),
                          static_cast<gpointer>(back_), static_cast<gpointer>(keys_),
                          static_cast<gpointer>(content_), static_cast<gpointer>(page_session_),
                          static_cast<gpointer>(cloud_session_), static_cast<gpointer>(pending_)}) {
    if (object != nullptr) g_object_unref(object);
  }
}

// The flag is set first, so a call that comes back in here does nothing and ask_save_path refuses
// a new dialog. An open save dialog is answered with nothing, so that its caller is not left
// waiting.
void ScannerWindow::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (controller_) controller_->shutdown();
  if (content_ != nullptr) webkit_user_content_manager_unregister_script_message_handler(content_, "scanner", nullptr);
  if (pending_ != nullptr) g_cancellable_cancel(pending_);
  if (save_dialog_ != nullptr) finish_save(std::nullopt);
}

std::optional<std::string> ScannerWindow::page_url() const {
  const char* uri = scanner_ == nullptr ? nullptr : webkit_web_view_get_uri(scanner_);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

bool ScannerWindow::panel_shown() const { return account_panel_ != nullptr && gtk_widget_get_visible(account_panel_); }

void ScannerWindow::show_sign_in(const std::string& url) {
  // Hiding the view also takes the keyboard focus from it, which covering it with the panel would
  // not do.
  gtk_widget_set_visible(GTK_WIDGET(scanner_), FALSE);
  gtk_widget_set_visible(account_panel_, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(website_));
  webkit_web_view_load_uri(website_, url.c_str());
  // Its limit runs from now: the engine tells its start only once the
  // view's web process runs, and an older load may end inside the call.
  rules_->load_requested(WebView::website);
}

void ScannerWindow::close_account_panel() {
  // Without this the website would go on loading behind the hidden panel.
  webkit_web_view_stop_loading(website_);
  gtk_widget_set_visible(account_panel_, FALSE);
  gtk_widget_set_visible(GTK_WIDGET(scanner_), TRUE);
  // Focus comes after the view is shown, since a hidden widget cannot hold it.
  gtk_widget_grab_focus(GTK_WIDGET(scanner_));
}

void ScannerWindow::on_back(GtkButton*, gpointer self) { static_cast<ScannerWindow*>(self)->rules_->hideAccount(); }

bool ScannerWindow::open_browser(const std::string& url) {
  // The system answers later; a failure is told to the page then.
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window_)));
  // The answer may arrive after the window is gone, so the callback gets a weak reference, which
  // does not keep the window alive. It lives on the heap to pass through the C callback, and the
  // unique_ptr there frees it on success and on failure.
  auto* weak = new std::weak_ptr<ScannerWindow>(weak_from_this());
  g_app_info_launch_default_for_uri_async(
      url.c_str(), G_APP_LAUNCH_CONTEXT(context), pending_,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::weak_ptr<ScannerWindow>> owner(static_cast<std::weak_ptr<ScannerWindow>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        g_error_free(error);
        // A launch cancelled by shutdown() also ends here as an error; post() then drops the
        // message, because the controller is closing.
        if (const auto self = owner->lock()) self->controller_->post(Message::of_type("registerError"));
      },
      weak);
  g_object_unref(context);
  return true;
}

void ScannerWindow::export_report(std::string_view type, Message message, std::shared_ptr<const PageOperation> operation,
                                  std::function<void(bool)> done) {
  // shared_from_this() works only on a window already owned by a shared_ptr, as create() arranges;
  // on another it would throw.
  ReportExport::start(controller_, shared_from_this(), type, std::move(message), std::move(operation), std::move(done));
}

}  // namespace app
