#include "platform/printers/sdcp/sdcp_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/bounded_json.h"

using namespace tessaline::platform;

namespace {

bool decode(const std::string& attributes, ElegooIdentity& identity, std::string_view fallback) {
  const bounded_json::Tree root = bounded_json::parse(attributes, 4096);
  EXPECT_TRUE(root) << attributes;
  return sdcp_decode_identity(root.get(), identity, fallback);
}

bool fdm(const std::string& status) {
  const bounded_json::Tree root = bounded_json::parse(status, 4096);
  EXPECT_TRUE(root) << status;
  return sdcp_fdm_status(root.get());
}

}  // namespace

TEST(SdcpIdentity, MainboardIdForm) {
  EXPECT_TRUE(elegoo_sdcp_valid_mainboard_id("0123456789abcdef"));
  EXPECT_TRUE(elegoo_sdcp_valid_mainboard_id(std::string(32, 'F')));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id(std::string(20, 'a')));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id("0123456789abcdeg"));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id(""));
}

TEST(SdcpIdentity, DecodesAttributesAndUsesTheFallbackOnlyWithoutAnId) {
  ElegooIdentity id;
  ASSERT_TRUE(decode(R"({"MachineName":"Saturn 4","MainboardID":"ABCDEF0123456789",)"
                     R"("BrandName":"ELEGOO","FirmwareVersion":"V1.2","ProtocolVersion":"V3.0.0"})",
                     id, "ffffffffffffffff"));
  EXPECT_EQ(id.model, "Saturn 4");
  EXPECT_EQ(id.serial, "abcdef0123456789");
  EXPECT_EQ(id.brand, "ELEGOO");
  EXPECT_EQ(id.firmware_version, "V1.2");

  ElegooIdentity fallback;
  ASSERT_TRUE(decode(R"({"MachineName":"Mars 5"})", fallback, "0011223344556677AABBCCDDEEFF0011"));
  EXPECT_EQ(fallback.serial, "0011223344556677aabbccddeeff0011");
  EXPECT_EQ(fallback.brand, "");  // a missing brand replaces the default too
}

TEST(SdcpIdentity, RefusalsLeaveTheRecordUntouched) {
  const std::string refused[] = {
      R"({"MachineName":"M","MainboardID":"0123456789abcdef0123"})",  // the fallback does not rescue it
      R"({"MachineName":"","MainboardID":"0123456789abcdef"})",
      R"({"MainboardID":"0123456789abcdef"})",
      R"({"MachineName":"M","MainboardID":"0123456789abcdef","ProtocolVersion":"V2.0.0"})",
      R"({"MachineName":"M","MainboardID":"0123456789abcdef","ProtocolVersion":3})",
      R"({"MachineName":"M","MainboardID":12345678901234567})",
      R"({"MachineName":")" + std::string(81, 'm') + R"(","MainboardID":"0123456789abcdef"})",
      R"({"MachineName":"M"})",  // no id and no fallback
  };
  for (const std::string& attributes : refused) {
    ElegooIdentity id;
    const std::string_view fallback =
        attributes.find("MainboardID") == std::string::npos ? "" : "fedcba9876543210";
    EXPECT_FALSE(decode(attributes, id, fallback)) << attributes;
    EXPECT_EQ(id.brand, "ELEGOO");
    EXPECT_EQ(id.model, "");
    EXPECT_EQ(id.serial, "");
  }
  ElegooIdentity id;
  EXPECT_FALSE(sdcp_decode_identity(nullptr, id, "0123456789abcdef"));
}

TEST(SdcpIdentity, FdmStatusByTemperatureMembers) {
  EXPECT_TRUE(fdm(R"({"TempOfNozzle":210.5})"));
  EXPECT_TRUE(fdm(R"({"TempTargetHotbed":[60,60]})"));
  EXPECT_TRUE(fdm(R"({"TempOfHotbed":"x","TempTargetNozzle":0})"));
  EXPECT_FALSE(fdm(R"({"TempOfNozzle":[210]})"));
  EXPECT_FALSE(fdm(R"({"TempOfNozzle":[210,"x"]})"));
  EXPECT_FALSE(fdm(R"({"TempOfNozzle":"210"})"));
  EXPECT_FALSE(fdm(R"({"TempOfNozzle":{"v":1}})"));
  EXPECT_FALSE(fdm(R"({"TempOfUVLED":30,"CurrentStatus":[0]})"));
  EXPECT_FALSE(sdcp_fdm_status(nullptr));
}
