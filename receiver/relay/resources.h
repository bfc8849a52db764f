#pragma once
// Where the receiver's page lives: beside the program, as a bundle lays it
// out (.../bin/qv-scanner-rtc -> .../Resources/rtc).
#include <string>
#include <string_view>

namespace receiver {

// The folder of the page for a program at program_path: an absolute path
// with "." and ".." resolved, two components removed, then "Resources/rtc".
// Empty when the path is not absolute or has fewer than two components.
std::string resources_folder(std::string_view program_path);

// The running program's own path from /proc/self/exe: argv[0] may be a bare
// name found on PATH, or relative to a directory the program has left.
// Empty when the link cannot be read.
std::string own_program_path();

}  // namespace receiver
