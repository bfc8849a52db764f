/*
 * Sets SIGPIPE to ignored through sigaction, with an empty mask and no flags.
 */
#include "app/process/broken_pipe.h"

#include <csignal>

namespace app {

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace app
