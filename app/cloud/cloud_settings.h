#pragma once
// The app's settings file: $XDG_CONFIG_HOME/tessaline-scanner/settings.ini
// ($HOME/.config when XDG_CONFIG_HOME is unset, empty or relative). A key
// file of "[group]" lines, "key=value" lines and "#" comments; the cloud
// origin is the key cloud_origin in the group [cloud].
//
//     [cloud]
//     cloud_origin=https://cloud.example.com
#include <filesystem>
#include <optional>
#include <string>

#include "app/cloud/cloud_origin.h"

namespace app {

struct CloudOriginSetting {
  std::optional<CloudOrigin> origin;  // set when the setting is usable
  std::string error;                  // a sentence for the user otherwise
};

// Where the settings file is looked for; empty when neither variable helps.
std::filesystem::path settings_file_path();

// The origin from the settings file, or the built-in one when there is no
// file or the file has no cloud_origin. A file that cannot be read, a line
// that is not a group, key or comment, or an origin that is not a plain
// https origin is refused with a message naming the file.
CloudOriginSetting load_cloud_origin();

}  // namespace app
