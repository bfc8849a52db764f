#pragma once
// The app's one alert: a modal message with an OK button, shown when the
// app cannot go on (it cannot start, or its page is gone); answering it
// ends the app. Its sentences live here, beside it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace app {

inline constexpr const char* cannot_start_heading = "Tessaline Scanner cannot start.";
inline constexpr const char* page_lost_heading = "The scanner page stopped working.";

// What happened to the scanner view's web process, and what follows.
std::string page_lost_detail(WebKitWebProcessTerminationReason reason);

// Shows the alert over parent (none: on its own); the application quits
// once the user answers it.
void show_alert(GtkApplication* application, GtkWindow* parent, const std::string& heading,
                const std::string& detail);

}  // namespace app
