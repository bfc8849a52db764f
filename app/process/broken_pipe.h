#pragma once
// Linux has no per-descriptor way to stop SIGPIPE on a pipe write, so the app
// ignores the signal for the whole process: a write to a child that closed
// its input then fails with EPIPE, which the caller handles. Children get
// the default action back (an ignored signal would survive their exec).
namespace app {

// Idempotent; safe to call from any thread.
void ignore_broken_pipe();

}  // namespace app
