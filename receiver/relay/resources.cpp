/*
 * Reads the program's path from the kernel's link and works out the page's folder from such a path
 * as text alone, without checking that the folder exists.
 */
#include "receiver/relay/resources.h"

#include <unistd.h>

#include <vector>

namespace receiver {

std::string resources_folder(std::string_view program_path) {
  if (program_path.empty() || program_path.front() != '/') return {};
  std::vector<std::string_view> parts;
  while (!program_path.empty()) {
    const std::size_t slash = program_path.find('/');
    const std::string_view part = program_path.substr(0, slash);
    program_path.remove_prefix(slash == std::string_view::npos ? program_path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove: "/../a/b" gives a and b.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.size() < 2) return {};
  // "/opt/x/bin/prog" keeps opt and x, giving "/opt/x/Resources/rtc".
  parts.resize(parts.size() - 2);
  std::string folder;
  for (const std::string_view part : parts) {
    folder.push_back('/');
    folder.append(part);
  }
  folder.append("/Resources/rtc");
  return folder;
}

std::string own_program_path() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) return {};
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete and is doubled and read again.
    if (static_cast<std::size_t>(got) < path.size()) {
      path.resize(static_cast<std::size_t>(got));
      return path;
    }
    if (path.size() >= 65536) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace receiver
