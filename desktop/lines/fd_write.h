#pragma once
// Writing whole byte runs to a descriptor the engine reports through
// (standard error lines, trace records on standard output).
#include <string_view>

namespace desktop {

// Writes every byte of `bytes` to `fd`, continuing after partial writes and
// interruptions and waiting out a non-blocking descriptor that is full.
// False when the descriptor failed (a closed pipe with SIGPIPE ignored, a bad
// descriptor); part of the bytes may then have been written.
bool write_all(int fd, std::string_view bytes);

}  // namespace desktop
