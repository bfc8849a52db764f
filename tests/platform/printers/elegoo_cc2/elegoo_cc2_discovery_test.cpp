/*
 * Feeds parse_elegoo_cc2_discovery the JSON of discovery replies and checks that it yields either
 * an identity with two flags or nothing at all. A bad id, serial, model or flag refuses the whole
 * reply, while an overlong firmware version only empties its own field. The serial's length limit
 * is checked directly through elegoo_cc2_serial_valid.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaline::platform;

TEST(ElegooCc2Discovery, ReadsIdentityAndBothFlags) {
  auto reply = parse_elegoo_cc2_discovery(
      R"({"id":0,"result":{"machine_model":"ELEGOO Centauri","brand_name":"","sn":"F01-23_ab",)"
      R"("lan_status":1,"token_status":false,"software_version":{"ota_version":"01.02.03"}}})");
  ASSERT_TRUE(reply);
  // The empty brand_name gave way to a default; the "B" of the second reply is kept as sent.
  EXPECT_EQ(reply->identity.brand, "ELEGOO");
  EXPECT_EQ(reply->identity.model, "ELEGOO Centauri");
  EXPECT_EQ(reply->identity.serial, "F01-23_ab");
  EXPECT_EQ(reply->identity.firmware_version, "01.02.03");
  // A flag may come as a number or a boolean: here lan_status is 1 and token_status is false.
  EXPECT_TRUE(reply->lan_status);
  EXPECT_FALSE(reply->token_status);

  // Firmware is optional and bounded without refusing the reply.
  reply = parse_elegoo_cc2_discovery(
      R"({"id":0,"result":{"machine_model":"X","brand_name":"B","sn":"s","lan_status":false,)"
      R"("token_status":true,"software_version":{"ota_version":")" + std::string(49, '1') + "\"}}}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->identity.brand, "B");
  // A version of 49 characters is dropped whole, not cut to fit.
  EXPECT_EQ(reply->identity.firmware_version, "");
  EXPECT_TRUE(reply->token_status);
}

TEST(ElegooCc2Discovery, RefusesWhatTheLaneCannotTrust) {
  // In order: a fractional id, a missing flag, a negative flag, a dot in the serial, a control
  // character in the model, a result that is no object, and no result.
  const char* refused[] = {
      R"({"id":0.5,"result":{"machine_model":"X","sn":"s","lan_status":1,"token_status":1}})",
      R"({"id":0,"result":{"machine_model":"X","sn":"s","lan_status":1}})",
      R"({"id":0,"result":{"machine_model":"X","sn":"s","lan_status":-1,"token_status":1}})",
      R"({"id":0,"result":{"machine_model":"X","sn":"s.t","lan_status":1,"token_status":1}})",
      R"({"id":0,"result":{"machine_model":"X\u0001","sn":"s","lan_status":1,"token_status":1}})",
      R"({"id":0,"result":[]})",
      R"({"id":0})",
  };
  for (const char* reply : refused) EXPECT_FALSE(parse_elegoo_cc2_discovery(reply)) << reply;
  EXPECT_TRUE(elegoo_cc2_serial_valid(std::string(32, 'a')));
  EXPECT_FALSE(elegoo_cc2_serial_valid(std::string(33, 'a')));
}
