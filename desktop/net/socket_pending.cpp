/*
 * Sorts the calling thread's errno into "wait and retry" or real failure.
 */
#include "desktop/net/socket_pending.h"

#include <cerrno>

namespace desktop {

bool socket_pending() {
  const int error = errno;
  return error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace desktop
