#pragma once
// A test fixture that switches LC_NUMERIC to a decimal-comma locale
// (de_DE.UTF-8) for each test, so that a conversion which follows the
// process locale shows itself: "12.5" no longer reads as twelve and a half.
// The machine need not have any compiled locale besides C: the locale is
// built from the locales package's sources into the build tree once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace test_support {

class DecimalCommaLocale : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path root = std::filesystem::current_path() / "device-test-locales";
    const std::filesystem::path target = root / "de_DE.UTF-8";
    std::error_code ignored;
    if (!std::filesystem::exists(target / "LC_NUMERIC")) {
      std::filesystem::create_directories(root, ignored);
      // Each test process builds into its own folder, then renames it into
      // place, so parallel runs never see half a locale.
      const std::filesystem::path own = root / ("build-" + std::to_string(getpid()));
      std::filesystem::remove_all(own, ignored);
      const std::string own_text = own.string();
      const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", own_text.c_str(), nullptr};
      pid_t child = 0;
      ASSERT_EQ(posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0)
          << "localedef is missing (tools/install-deps.sh installs it)";
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "localedef failed";
      std::filesystem::rename(own, target, ignored);
      std::filesystem::remove_all(own, ignored);
    }
    const char* old_path = std::getenv("LOCPATH");
    had_locpath_ = old_path != nullptr;
    if (had_locpath_) old_locpath_ = old_path;
    setenv("LOCPATH", root.c_str(), 1);
    const char* old_numeric = std::setlocale(LC_NUMERIC, nullptr);
    old_numeric_ = old_numeric ? old_numeric : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::strtod("12,5", nullptr), 12.5) << "the locale is not in effect, so the test would prove nothing";
  }

  void TearDown() override {
    std::setlocale(LC_NUMERIC, old_numeric_.c_str());
    if (had_locpath_) {
      setenv("LOCPATH", old_locpath_.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }

 private:
  bool had_locpath_ = false;
  std::string old_locpath_;
  std::string old_numeric_;
};

}  // namespace test_support
