#pragma once
// The one way a line reaches standard error. Discovery tasks and the main
// thread all print there, and the parent reads line by line, so a line must
// never be cut by another thread's line.
#include <string_view>

namespace desktop {

// Writes `line` and a newline to standard error with one write(2) call under
// a process-wide lock (partial writes and interruptions are continued under
// the same lock). `line` should hold no newline of its own. False when the
// line could not be written completely.
bool write_stderr_line(std::string_view line);

}  // namespace desktop
