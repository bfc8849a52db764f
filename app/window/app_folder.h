#pragma once
// Where the app finds its parts: one relocatable folder that holds
//
//     bin/tessaline-scanner        the app itself
//     bin/qv-scanner-rtc           the camera receiver
//     Resources/ui/index.html      the scanner's web user interface
//     Resources/ui/strings.json    its string catalogue
//     Resources/rtc/               the camera receiver's page
//     Helpers/qv-scanner-host      the scan process
//
// found from the app's own executable, so the folder may live anywhere.
#include <filesystem>
#include <optional>
#include <string>

namespace app {

struct AppFolder {
  std::filesystem::path root;
  std::filesystem::path resources;  // root/Resources
  std::filesystem::path ui;         // resources/ui
  std::filesystem::path home_file;  // ui/index.html
  std::filesystem::path catalogue;  // ui/strings.json
  std::filesystem::path helper;     // root/Helpers/qv-scanner-host
};

struct AppFolderResult {
  std::optional<AppFolder> folder;
  std::string error;  // a sentence for the user when there is no folder
};

// The folder of an executable at root/bin/NAME; refused when root holds no
// Resources folder.
AppFolderResult app_folder_of(const std::filesystem::path& executable);

// The running program's own executable (from /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path own_executable();

}  // namespace app
