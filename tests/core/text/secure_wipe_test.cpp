#include "core/text/secure_wipe.h"
#include "core/model/printer_profile.h"

#include <gtest/gtest.h>

TEST(PrinterProfileWipe, EmptiesOnlyTheSecrets) {
  tessaline::core::PrinterProfile profile;
  profile.id = 4;
  profile.endpoint = "192.168.1.9";
  profile.serial = "01S00A";
  profile.api_key = "device-or-key";
  profile.access_code = "12345678";
  profile.http_username = "maker";
  profile.http_password = std::string(100, 'p');  // past the small-string buffer
  tessaline::core::wipe_credentials(profile);
  EXPECT_TRUE(profile.api_key.empty());
  EXPECT_TRUE(profile.access_code.empty());
  EXPECT_TRUE(profile.http_username.empty());
  EXPECT_TRUE(profile.http_password.empty());
  EXPECT_EQ(profile.id, 4u);
  EXPECT_EQ(profile.endpoint, "192.168.1.9");
  EXPECT_EQ(profile.serial, "01S00A");
}
