/*
 * Derives the paths of the app's parts from the program's own path. On disk it checks only that
 * the Resources folder is there; the other paths are filled in untested.
 */
#include "app/window/app_folder.h"

namespace app {

AppFolderResult app_folder_of(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.is_absolute()) {
    return {std::nullopt, "Tessaline Scanner could not find its own program file."};
  }
  AppFolder folder;
  // Two steps up: /opt/scan/bin/app gives /opt/scan/bin, then /opt/scan.
  folder.root = executable.parent_path().parent_path();
  folder.resources = folder.root / "Resources";
  std::error_code error;
  if (!std::filesystem::is_directory(folder.resources, error)) {
    return {std::nullopt, "The app folder " + folder.root.string() + " has no Resources folder."};
  }
  folder.ui = folder.resources / "ui";
  folder.home_file = folder.ui / "index.html";
  folder.catalogue = folder.ui / "strings.json";
  folder.helper = folder.root / "Helpers" / "qv-scanner-host";
  return {folder, ""};
}

std::filesystem::path own_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The empty path given on an error is turned down by the first check in app_folder_of.
  return error ? std::filesystem::path() : path;
}

}  // namespace app
