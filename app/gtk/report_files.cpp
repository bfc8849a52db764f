// The report export's file side: the save sheet and the atomic write.
#include "app/gtk/scanner_window.h"

namespace app {

// Allows one dialog at a time: a call while one is open, or after shutdown, is answered at once
// with nothing. Otherwise done waits in save_done_ until finish_save calls it, either for the
// user's response or from shutdown().
void ScannerWindow::ask_save_path(const std::string& file_name, std::function<void(std::optional<std::string>)> done) {
  if (shut_down_ || save_dialog_ != nullptr) {
    done(std::nullopt);
    return;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save the Scan Report", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_current_name(files, file_name.c_str());
  gtk_file_chooser_set_create_folders(files, TRUE);
  GtkFileFilter* zip = gtk_file_filter_new();
  gtk_file_filter_set_name(zip, "Zip archive");
  gtk_file_filter_add_mime_type(zip, "application/zip");
  gtk_file_filter_add_suffix(zip, "zip");
  gtk_file_chooser_add_filter(files, zip);
  gtk_file_chooser_set_filter(files, zip);
  g_object_unref(zip);

  save_dialog_ = GTK_NATIVE_DIALOG(chooser);
  save_done_ = std::move(done);
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), this);
  gtk_native_dialog_show(save_dialog_);
}

// A cancelled dialog and a chosen place without a local path both end as nothing, so the caller
// cannot tell them apart.
void ScannerWindow::on_save_response(GtkNativeDialog* dialog, int response, gpointer self) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // Only a local file is a place the archive can be written to.
      if (gchar* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      }
      g_object_unref(file);
    }
  }
  static_cast<ScannerWindow*>(self)->finish_save(std::move(path));
}

// Needs an open dialog, as save_dialog_ is used unchecked. Both members are cleared before done is
// called, so that done may ask for another path.
void ScannerWindow::finish_save(std::optional<std::string> path) {
  GtkNativeDialog* dialog = save_dialog_;
  save_dialog_ = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  const std::function<void(std::optional<std::string>)> done = std::move(save_done_);
  save_done_ = nullptr;
  done(std::move(path));
}

// The size is passed along because an archive can hold NUL bytes. With CONSISTENT, a crash midway
// leaves the old file or the new one, not a half-written mix; DURABLE makes success mean that the
// new one survives a crash. The process's umask narrows 0666.
bool ScannerWindow::write_file_atomically(const std::string& path, const std::string& bytes) {
  GError* error = nullptr;
  const gboolean written =
      g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                  G_FILE_SET_CONTENTS_DURABLE),
                               0666, &error);
  if (error != nullptr) g_error_free(error);
  return written == TRUE;
}

}  // namespace app
