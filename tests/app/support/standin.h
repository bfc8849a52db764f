#pragma once
// The scripted scan-process stand-in and what the tests around it share.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/message/message.h"
#include "app/process/broken_pipe.h"

namespace app_test {

inline std::filesystem::path support_dir() { return std::filesystem::path(__FILE__).parent_path(); }

// The stand-in for the scan process; its behaviour is chosen with use_standin.
inline std::filesystem::path standin_path() { return support_dir() / "scanner_host_standin.py"; }

// The app's child inherits the environment, so the stand-in reads its script there.
inline void use_standin(const std::string& mode, const std::string& preform = "available",
                        const std::string& log = "") {
  app::ignore_broken_pipe();  // as the app does at start
  unsetenv("STANDIN_NOTE");
  setenv("STANDIN_MODE", mode.c_str(), 1);
  setenv("STANDIN_PREFORM", preform.c_str(), 1);
  if (log.empty()) {
    unsetenv("STANDIN_LOG");
  } else {
    setenv("STANDIN_LOG", log.c_str(), 1);
  }
}

// Where the modes that note what they did ("end-then-linger", "bad-line-watch")
// append it; set after use_standin.
inline void use_note(const std::filesystem::path& note_file) { setenv("STANDIN_NOTE", note_file.c_str(), 1); }

// When the stand-in noted `event`, in seconds on the monotonic clock (the
// steady clock's); nothing before it noted it.
inline std::optional<double> noted_at(const std::filesystem::path& note_file, const std::string& event) {
  std::ifstream in(note_file);
  for (std::string line; std::getline(in, line);) {
    const app::Message note = app::parse_message(line);
    const char* name = note.text("event");
    const cJSON* at = note.member("at");
    if (name != nullptr && name == event && cJSON_IsNumber(at)) return cJSON_GetNumberValue(at);
  }
  return std::nullopt;
}

// The steady clock in the same unit.
inline double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The mode "flood": numbered "progress" lines of 200 bytes (line feed
// included) for `seconds` or `lines` (0: no limit), the count of lines
// written kept in count_file.
inline constexpr std::size_t flood_line_bytes = 200;
inline void use_flood(int seconds, long lines, const std::filesystem::path& count_file) {
  use_standin("flood", "none");
  setenv("STANDIN_FLOOD", (std::to_string(seconds) + " " + std::to_string(lines)).c_str(), 1);
  setenv("STANDIN_COUNT", count_file.c_str(), 1);
}

// Lines the flood has written so far (also once it is done); 0 before the first.
inline long flood_count(const std::filesystem::path& count_file) {
  std::ifstream in(count_file);
  std::string word;
  if (!(in >> word)) return 0;
  if (word == "done" && !(in >> word)) return 0;
  return std::stol(word);
}

// What a held flood may have written beyond what the app holds: the
// reader's chunk, the pipe and the stand-in's own batch of 64 lines.
inline constexpr long flood_slack = 2 * 65536 / static_cast<long>(flood_line_bytes) + 64 + 2;

// Whether texts, from `first` on, hold the flood's lines 0 to lines - 1 in order.
inline bool flood_in_order(const std::vector<std::string>& texts, std::size_t first, long lines) {
  if (texts.size() < first + static_cast<std::size_t>(lines)) return false;
  for (long n = 0; n < lines; ++n) {
    const app::Message message = app::parse_message(texts[first + static_cast<std::size_t>(n)]);
    const cJSON* number = message.member("n");
    if (message.type() != "progress" || !cJSON_IsNumber(number) || cJSON_GetNumberValue(number) != static_cast<double>(n)) return false;
  }
  return true;
}

// A folder of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "app-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace app_test
