#include "app/cloud/cloud_origin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/cloud/cloud_settings.h"
#include "app/support/standin.h"

using app::CloudOrigin;

namespace {

const CloudOrigin default_origin{"https://cloud.lab.test/", "cloud.lab.test"};

}  // namespace

TEST(CloudOrigin, OnlyAPlainHttpsOriginIsTaken) {
  struct Case {
    const char* text;
    const char* url;  // null: refused
  };
  const Case cases[] = {
      {"https://cloud.lab.test", "https://cloud.lab.test/"},
      {"https://cloud.lab.test/", "https://cloud.lab.test/"},
      {"HTTPS://Cloud.Lab.TEST:443/", "https://cloud.lab.test/"},
      {"http://cloud.lab.test", nullptr},
      {"https://maker@cloud.lab.test", nullptr},
      {"https://maker:pw@cloud.lab.test", nullptr},
      {"https://cloud.lab.test:8443", nullptr},
      {"https://cloud.lab.test:", "https://cloud.lab.test/"},  // an empty port is the default one
      {"https://cloud.lab.test/api", nullptr},
      {"https://cloud.lab.test/?a=1", nullptr},
      {"https://cloud.lab.test/#top", nullptr},
      {"https://", nullptr},
      {"https:///path", nullptr},
      {"https://bad_host.test", nullptr},
      {"https://[::1]", nullptr},
      {"https://cloud.lab.test /", nullptr},
      {"cloud.lab.test", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<CloudOrigin> origin = app::parse_cloud_origin(c.text);
    if (c.url == nullptr) {
      EXPECT_FALSE(origin) << c.text;
    } else {
      ASSERT_TRUE(origin) << c.text;
      EXPECT_EQ(origin->url, c.url) << c.text;
      EXPECT_EQ(origin->host, "cloud.lab.test") << c.text;
      EXPECT_EQ(origin->endpoint("desktop-scanner/session"), "https://cloud.lab.test/desktop-scanner/session");
    }
  }
  EXPECT_TRUE(app::parse_cloud_origin(app::default_cloud_origin));
}

TEST(CloudOrigin, TrustedUrls) {
  struct Case {
    const char* url;
    bool trusted;
  };
  const Case cases[] = {
      {"https://cloud.lab.test/auth/login", true},
      {"HTTPS://CLOUD.lab.test/", true},
      {"https://cloud.lab.test:443/auth/confirmation?x=1#y", true},
      {"https://cloud.lab.test", true},
      {"https://cloud.lab.test:8443/", false},
      {"http://cloud.lab.test/", false},
      {"wss://cloud.lab.test/", false},
      {"https://maker@cloud.lab.test/", false},
      {"https://maker:secret@cloud.lab.test/", false},
      {"https://cloud.lab.test.evil.test/", false},
      {"https://evil.test/cloud.lab.test", false},
      {"https://cloud.lab.tes/", false},
      {"https://xcloud.lab.test/", false},
      {"https://evil.test\\@cloud.lab.test/", false},
      {"https:cloud.lab.test/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::trusted_url(default_origin, c.url), c.trusted) << c.url;
}

// The settings file is found through XDG_CONFIG_HOME, pointed at the test's own folder.
TEST(CloudSettings, OriginFromTheSettingsFileOrBuiltIn) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    const char* url;   // null: refused with a message
  };
  const Case cases[] = {
      {"no file", nullptr, app::default_cloud_origin.data()},
      {"no key", "[cloud]\n# nothing yet\n", app::default_cloud_origin.data()},
      {"key in another group", "[other]\ncloud_origin=https://x.lab.test\n", app::default_cloud_origin.data()},
      {"origin", "# lab\n[cloud]\ncloud_origin = https://Cloud.Lab.Test:443/ \r\n", "https://cloud.lab.test/"},
      {"last value wins", "[cloud]\ncloud_origin=https://a.lab.test\ncloud_origin=https://b.lab.test\n",
       "https://b.lab.test/"},
      {"plain http", "[cloud]\ncloud_origin=http://cloud.lab.test\n", nullptr},
      {"other port", "[cloud]\ncloud_origin=https://cloud.lab.test:8443\n", nullptr},
      {"a path", "[cloud]\ncloud_origin=https://cloud.lab.test/api/\n", nullptr},
      {"a user", "[cloud]\ncloud_origin=https://me@cloud.lab.test\n", nullptr},
      {"empty value", "[cloud]\ncloud_origin=\n", nullptr},
      {"not a key file", "cloud_origin https://cloud.lab.test\n", nullptr},
      {"key before any group", "cloud_origin=https://cloud.lab.test\n", nullptr},
  };
  for (const Case& c : cases) {
    app_test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    if (c.file != nullptr) {
      std::filesystem::create_directories(config.path() / "tessaline-scanner");
      std::ofstream(config.path() / "tessaline-scanner" / "settings.ini") << c.file;
    }
    const app::CloudOriginSetting setting = app::load_cloud_origin();
    if (c.url == nullptr) {
      EXPECT_FALSE(setting.origin) << c.name;
      EXPECT_NE(setting.error.find((config.path() / "tessaline-scanner" / "settings.ini").string()),
                std::string::npos)
          << c.name << ": " << setting.error;
    } else {
      ASSERT_TRUE(setting.origin) << c.name << ": " << setting.error;
      EXPECT_EQ(setting.origin->url, c.url) << c.name;
      EXPECT_TRUE(setting.error.empty()) << c.name;
    }
  }
}

TEST(CloudSettings, WhereTheFileIsLookedForAndItsSize) {
  app_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  for (const char* config : {"", "relative/config"}) {
    setenv("XDG_CONFIG_HOME", config, 1);
    EXPECT_EQ(app::settings_file_path(), home.path() / ".config" / "tessaline-scanner" / "settings.ini") << config;
  }
  unsetenv("XDG_CONFIG_HOME");
  const std::filesystem::path file = app::settings_file_path();
  EXPECT_EQ(file, home.path() / ".config" / "tessaline-scanner" / "settings.ini");

  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "[cloud]\n" << std::string(65536, '#') << "\n";
  const app::CloudOriginSetting large = app::load_cloud_origin();
  EXPECT_FALSE(large.origin);
  EXPECT_NE(large.error.find("64 KiB"), std::string::npos) << large.error;

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // present but not readable as a file
  EXPECT_FALSE(app::load_cloud_origin().origin);
}
