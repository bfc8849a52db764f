/*
 * Words the loss of the page's web process and shows a modal error dialog whose answer, arriving
 * after show_alert has returned, quits the application.
 */
#include "app/gtk/app_alert.h"

namespace app {

std::string page_lost_detail(WebKitWebProcessTerminationReason reason) {
  const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "Its web process was ended because it used too much memory"
                              : "Its web process ended unexpectedly";
  return why + ", so the page can no longer respond. A scan that was running has been stopped. "
               "Tessaline Scanner will close now; open it again to continue.";
}

void show_alert(GtkApplication* application, GtkWindow* parent, const std::string& heading,
                const std::string& detail) {
  // The text goes through "%s" because this parameter is a printf format: a percent sign in it
  // would be read as a conversion.
  GtkWidget* alert = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(alert), "Tessaline Scanner");
  // The application runs on while it has a window. At a failed launch this dialog is the only one,
  // and without this tie the run would end before the user could answer.
  gtk_window_set_application(GTK_WINDOW(alert), application);
  g_signal_connect(alert, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer owner) {
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     g_application_quit(G_APPLICATION(owner));
                   }),
                   application);
  gtk_window_present(GTK_WINDOW(alert));
}

}  // namespace app
