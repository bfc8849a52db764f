// qv-scanner-rtc: the camera receiver. A parent drives it with JSON lines on
// standard input and reads the page's messages as JSON lines on standard
// output. It reads no arguments.
#include <gtk/gtk.h>

#include "app/process/broken_pipe.h"
#include "receiver/relay/page_message.h"
#include "receiver/relay/standard_streams.h"
#include "receiver/rtc/receiver.h"

int main() {
  // A parent that closes its end of standard output must not kill the
  // receiver by signal.
  app::ignore_broken_pipe();
  const receiver::StandardStreams streams = receiver::take_standard_streams();
  // The web view needs a display even in a window never shown; without one
  // the page cannot be hosted, which the parent learns as from any launch
  // failure.
  if (!gtk_init_check()) {
    receiver::write_line(streams.output, receiver::failure_line);
    return 1;
  }
  GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  int status = 0;
  {
    receiver::Receiver receiver(application, streams);
    // No arguments: the application must not read options of its own.
    status = g_application_run(G_APPLICATION(application), 0, nullptr);
  }
  g_object_unref(application);
  return status;
}
