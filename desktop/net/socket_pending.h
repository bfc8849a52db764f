#pragma once
// Whether the last socket call only has to be waited for: a non-blocking
// connect still under way, or a send or receive that would block. Read right
// after the call, before anything else can change errno.
namespace desktop {

// True when errno is EINPROGRESS, EAGAIN or EWOULDBLOCK.
bool socket_pending();

}  // namespace desktop
