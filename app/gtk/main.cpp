// Tessaline Scanner, the desktop app.
#include "app/gtk/scanner_application.h"
#include "app/process/broken_pipe.h"

int main(int argc, char** argv) {
  app::ignore_broken_pipe();
  return app::run_scanner_app(argc, argv);
}
