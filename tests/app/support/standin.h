#pragma once
// The scripted scan-process stand-in and what the tests around it share.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/process/broken_pipe.h"

namespace app_test {

inline std::filesystem::path support_dir() { return std::filesystem::path(__FILE__).parent_path(); }

// The stand-in for the scan process; its behaviour is chosen with use_standin.
inline std::filesystem::path standin_path() { return support_dir() / "scanner_host_standin.py"; }

// The app's child inherits the environment, so the stand-in reads its script there.
inline void use_standin(const std::string& mode, const std::string& preform = "available",
                        const std::string& log = "") {
  app::ignore_broken_pipe();  // as the app does at start
  setenv("STANDIN_MODE", mode.c_str(), 1);
  setenv("STANDIN_PREFORM", preform.c_str(), 1);
  if (log.empty()) {
    unsetenv("STANDIN_LOG");
  } else {
    setenv("STANDIN_LOG", log.c_str(), 1);
  }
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
