#pragma once
// Hands work from the input reader's thread to the main thread, where the
// page, standard output and the relay live.
#include <functional>

namespace receiver {

// Runs task on the main loop soon, after every task handed over before it.
// Safe to call from any thread.
void run_on_main(std::function<void()> task);

// Runs every task handed over so far; called on the main thread once the
// loop has ended, so that no task is left holding what it captured.
void run_pending_main_tasks();

}  // namespace receiver
