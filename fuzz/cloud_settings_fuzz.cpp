// The app's settings file, read from a configuration folder of the fuzz
// target's own (XDG_CONFIG_HOME points at it). The first byte of the input
// picks whether the rest is padded with a comment to just below or just
// above the 64 KiB a settings file may hold (bit 0 pads, bit 1 goes above);
// the rest is the file.
//
// The outcome must be the one the key-file rules written out here give:
// "[group]" lines, "key=value" lines inside a group, "#" comments and blank
// lines, blanks around each; the last cloud_origin of the group cloud names
// the origin, which must be a plain https origin; no such key leaves the
// built-in origin. Every refusal names the file, and a line refused by its
// number.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/cloud/cloud_origin.h"
#include "app/cloud/cloud_settings.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::size_t max_settings_bytes = 65536;

// The configuration folder, made once in the temporary folder ($TMPDIR)
// and removed at exit.
const std::filesystem::path& settings_file() {
  static const std::filesystem::path file = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "cloud_settings_fuzz.XXXXXX").string();
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
    static const std::filesystem::path base = folder;
    std::filesystem::create_directories(base / "tessaline-scanner");
    FUZZ_CHECK(setenv("XDG_CONFIG_HOME", folder.c_str(), 1) == 0);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(base, ignored);
    });
    return base / "tessaline-scanner" / "settings.ini";
  }();
  return file;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Expected {
  std::optional<std::string> origin_url;  // the origin taken
  std::size_t bad_line = 0;               // the line refused, from 1
  bool too_large = false;
  bool bad_origin = false;
};

Expected expected(std::string_view file) {
  Expected result;
  if (file.size() > max_settings_bytes) {
    result.too_large = true;
    return result;
  }
  std::optional<std::string_view> origin_text;
  std::string_view group;
  std::size_t number = 0;
  while (!file.empty()) {
    ++number;
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.size() >= 3 && line.starts_with('[') && line.ends_with(']')) {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (group.empty() || equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty()) {
      result.bad_line = number;
      return result;
    }
    if (group == "cloud" && trimmed(line.substr(0, equals)) == "cloud_origin") {
      origin_text = trimmed(line.substr(equals + 1));
    }
  }
  const std::optional<app::CloudOrigin> origin =
      app::parse_cloud_origin(origin_text.value_or(app::default_cloud_origin));
  if (origin) {
    result.origin_url = origin->url;
  } else {
    result.bad_origin = true;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  std::string file(input.rest);
  if ((input.choice & 1) != 0) {
    const std::size_t wanted = max_settings_bytes + ((input.choice & 2) != 0 ? 1 : 0);
    file += "\n#";
    if (file.size() < wanted) file.append(wanted - file.size(), 'x');
  }
  const std::filesystem::path& path = settings_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    FUZZ_CHECK(out.good());
  }

  const app::CloudOriginSetting setting = app::load_cloud_origin();
  const Expected want = expected(file);
  FUZZ_CHECK(setting.origin.has_value() == setting.error.empty());
  if (want.origin_url) {
    FUZZ_CHECK(setting.origin && setting.origin->url == *want.origin_url);
    return 0;
  }
  FUZZ_CHECK(!setting.origin);
  FUZZ_CHECK(setting.error.find(path.string()) != std::string::npos);
  if (want.too_large) FUZZ_CHECK(setting.error.find("larger than 64 KiB") != std::string::npos);
  if (want.bad_line != 0) FUZZ_CHECK(setting.error.starts_with("Line " + std::to_string(want.bad_line) + " "));
  if (want.bad_origin) FUZZ_CHECK(setting.error.starts_with("The cloud_origin \""));
  return 0;
}
