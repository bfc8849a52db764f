#include "app/gtk/scanner_application.h"

#include <glib-unix.h>
#include <signal.h>

#include <chrono>

#include "app/gtk/app_alert.h"
#include "app/gtk/scanner_window.h"

namespace app {
namespace {

// Set by app/gtk/CMakeLists.txt, which names the desktop entry after it.
constexpr const char* application_id = TESSALINE_APP_ID;
// How long the end of the run waits for the scan processes it killed.
constexpr std::chrono::seconds reap_limit{5};

struct Shell {
  GtkApplication* application = nullptr;
  std::shared_ptr<GlibMainQueue> queue;
  std::shared_ptr<ScannerWindow> window;
  bool launched = false;
};

// The launch failure: one modal alert, then the app ends.
void show_failure(Shell& shell, const std::string& message) {
  show_alert(shell.application, nullptr, cannot_start_heading, message);
}

void on_activate(GtkApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.launched) {
    if (shell.window) gtk_window_present(shell.window->window());
    return;
  }
  shell.launched = true;
  const AppFolderResult folder = app_folder_of(own_executable());
  if (!folder.folder) return show_failure(shell, folder.error);
  ScannerWindow::Built built = ScannerWindow::create(shell.application, *folder.folder, shell.queue);
  if (!built.window) return show_failure(shell, built.error);
  shell.window = std::move(built.window);
  gtk_window_present(shell.window->window());
}

void on_shutdown(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.window) shell.window->shutdown();
}

gboolean on_terminate(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

// After the run: the killed scan processes are reaped and every pending
// answer of the web engine is taken, so that nothing is left behind.
void wind_down(Shell& shell) {
  if (shell.window) {
    GtkWindow* window = shell.window->window();
    if (gtk_widget_get_realized(GTK_WIDGET(window)) || gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_window_destroy(window);
    }
    const auto controller = shell.window->controller();
    const auto limit = std::chrono::steady_clock::now() + reap_limit;
    while ((controller->scan_running() || controller->preform_running()) && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  shell.window.reset();
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  shell.queue.reset();
}

}  // namespace

int run_scanner_app(int argc, char** argv) {
  // The window's class on X11 is the program name: the app id, as it is
  // the window's id on Wayland, so that the desktop entry named after it
  // (StartupWMClass) claims the window on either.
  g_set_prgname(application_id);
  g_set_application_name("Tessaline Scanner");
  Shell shell;
  shell.queue = std::make_shared<GlibMainQueue>();
  shell.application = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(shell.application, "shutdown", G_CALLBACK(on_shutdown), &shell);
  const guint terminate = g_unix_signal_add(SIGTERM, on_terminate, shell.application);
  const guint interrupt = g_unix_signal_add(SIGINT, on_terminate, shell.application);
  const int status = g_application_run(G_APPLICATION(shell.application), argc, argv);
  g_source_remove(terminate);
  g_source_remove(interrupt);
  wind_down(shell);
  g_object_unref(shell.application);
  return status;
}

}  // namespace app
