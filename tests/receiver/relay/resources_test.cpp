/*
 * Pins the folder derived from a program path, using made-up paths, and checks the process's own
 * path against the kernel's record of it.
 */
#include "receiver/relay/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using receiver::resources_folder;

TEST(Resources, TwoComponentsUpThenResourcesRtc) {
  struct Case {
    const char* program;
    const char* folder;
  };
  // "/a/bin/../../x/bin/prog" reduces to "/x/bin/prog"; dropping two components leaves "/x". Extra
  // ".." stops at the root, while relative paths or fewer than two components give "".
  const Case cases[] = {
      {"/opt/Tessaline Scanner/Contents/MacOS/qv-scanner-rtc", "/opt/Tessaline Scanner/Contents/Resources/rtc"},
      {"/usr/lib/tessaline/bin/qv-scanner-rtc", "/usr/lib/tessaline/Resources/rtc"},
      {"/a/./b//c/../bin/prog", "/a/b/Resources/rtc"},
      {"/a/bin/../../x/bin/prog", "/x/Resources/rtc"},
      {"/bin/prog", "/Resources/rtc"},
      {"/../../bin/prog", "/Resources/rtc"},
      {"/prog", ""},
      {"/", ""},
      {"", ""},
      {"bin/prog", ""},
      {"qv-scanner-rtc", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resources_folder(c.program), c.folder) << c.program;
  }
}

TEST(Resources, OwnPathIsTheRunningProgram) {
  const std::string path = receiver::own_program_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Compares file identity, so another spelling of the path passes.
  EXPECT_TRUE(std::filesystem::equivalent(path, std::filesystem::canonical("/proc/self/exe")));
}
