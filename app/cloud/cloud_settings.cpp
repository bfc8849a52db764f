/*
 * Finds the settings file and reads the cloud origin from it. load_cloud_origin falls back to the
 * built-in origin when there is no file or no cloud_origin key; other problems become a message
 * for the user instead of a silent fallback. The whole file is checked line by line before the
 * origin is parsed, so a malformed line anywhere refuses it.
 */
#include "app/cloud/cloud_settings.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "core/text/ascii_text.h"

namespace app {
namespace {

// A settings file is a few lines; anything larger is not one.
constexpr std::size_t max_settings_bytes = 65536;

CloudOriginSetting refused(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

std::filesystem::path settings_file_path() {
  std::filesystem::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value would depend on the working directory, so it is passed over for HOME.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::filesystem::path(home) / ".config";
  }
  return base / "tessaline-scanner" / "settings.ini";
}

CloudOriginSetting load_cloud_origin() {
  const CloudOriginSetting built_in{parse_cloud_origin(default_cloud_origin), ""};
  const std::filesystem::path file = settings_file_path();
  if (file.empty()) return built_in;
  std::error_code error;
  // Only a missing file counts as no setting. Other status errors go on to the read below, which
  // reports the file if it cannot be opened.
  if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found) return built_in;

  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  // One byte more than the limit tells a file that is too large.
  std::string text(max_settings_bytes + 1, '\0');
  if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends with both the fail and end-of-file bits set, which is the
  // normal case. Failure without end of file means the open or the read went wrong.
  if (!in && !in.eof()) return refused("The settings file " + name + " could not be read.");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_settings_bytes) {
    return refused("The settings file " + name + " is larger than 64 KiB and was not read.");
  }

  std::optional<std::string> origin_text;
  std::string_view group;
  std::string_view rest(text);
  // The number advances for blank and comment lines too, so messages name the line an editor
  // shows.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tessaline::core::trim_ascii(line);
    if (line.empty() || line.front() == '#') continue;
    // "[]" fails the size test, falls through to the key check and is refused there for having no
    // "=".
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || tessaline::core::trim_ascii(line.substr(0, equals)).empty() ||
        group.empty()) {
      return refused("Line " + std::to_string(number) + " of the settings file " + name +
                     " is not a [group] line, a key=value line inside a group or a # comment.");
    }
    // Other keys and groups are accepted and ignored; when cloud_origin is repeated, the last one
    // wins.
    if (group == "cloud" && tessaline::core::trim_ascii(line.substr(0, equals)) == "cloud_origin") {
      origin_text = std::string(tessaline::core::trim_ascii(line.substr(equals + 1)));
    }
  }
  if (!origin_text) return built_in;
  std::optional<CloudOrigin> origin = parse_cloud_origin(*origin_text);
  if (!origin) {
    return refused("The cloud_origin \"" + *origin_text + "\" in the settings file " + name +
                   " is not usable: it must be https://, a host name and nothing more "
                   "(no user name, no path, no port but 443).");
  }
  return {std::move(origin), ""};
}

}  // namespace app
