#pragma once
// Starting a child with its standard input and output on pipes of ours.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace app {

struct SpawnedChild {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input, non-blocking
  int output = -1;  // read end of the child's standard output, blocking
};

// Starts executable with argv[0] = its path and the arguments, in
// working_directory, with standard error on /dev/null, the app's
// environment, no signal blocked and SIGPIPE at its default action. No other
// descriptor is inherited. Returns 0 and fills child, or the
// errno of the failure (nothing is left open then).
int spawn_child(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::filesystem::path& working_directory, SpawnedChild& child);

}  // namespace app
