#pragma once
// The receiver's own hold on its standard input and output. The web engine
// starts helper processes that inherit descriptors 0 to 2: a helper that
// printed to descriptor 1 would break the parent's lines, and a helper that
// outlived the receiver would keep the parent's pipes open. So the two pipes
// move to private descriptors closed on exec, and descriptors 0 and 1 point
// at the null device and standard error.
#include <string_view>

namespace receiver {

struct StandardStreams {
  int input = 0;
  int output = 1;
};

// Moves standard input and output; when they cannot be moved they stay
// where they are, and the descriptors returned are 0 and 1.
StandardStreams take_standard_streams();

// Writes the whole line to fd, waiting as long as the parent takes to read
// it: one write call unless a signal or a full non-blocking pipe cuts it
// short. False when the descriptor fails (EPIPE once the parent closed its
// end; SIGPIPE is ignored, so that is not fatal).
bool write_line(int fd, std::string_view line);

}  // namespace receiver
