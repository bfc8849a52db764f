#pragma once
// The desktop app's shell: one GtkApplication (not unique: every start is a
// run of its own, and no session bus is needed), one window built at start
// from the app folder, closing the window quits, and the end of the run
// (window closed, Control+Q, SIGTERM or SIGINT) shuts the window down once.
namespace app {

// Runs the app; its exit code.
int run_scanner_app(int argc, char** argv);

}  // namespace app
