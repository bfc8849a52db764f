/*
 * Checks how SDCP identity data is accepted or refused: the form of mainboard and task ids, the
 * decoding of an attributes object, the recognition of an FDM status and the decoding of a
 * discovery reply. The helpers decode and fdm parse JSON text into a tree and hand its root to the
 * function under test, while the discovery test passes raw text. The tests of refused input also
 * check that the caller's record still holds its initial values.
 */
#include "platform/printers/sdcp/sdcp_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/bounded_json.h"

using namespace tessaline::platform;

namespace {

// Expects the text to parse before decoding it, so a row meant to be refused fails loudly if it is
// merely malformed JSON. After a failed parse the null root is still handed on, which the decoder
// answers with false.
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

// Hex digits in either case, 16 or 32 of them. A length in between, such as 20, is refused, and so
// is a single g among 16 characters.
TEST(SdcpIdentity, MainboardIdForm) {
  EXPECT_TRUE(elegoo_sdcp_valid_mainboard_id("0123456789abcdef"));
  EXPECT_TRUE(elegoo_sdcp_valid_mainboard_id(std::string(32, 'F')));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id(std::string(20, 'a')));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id("0123456789abcdeg"));
  EXPECT_FALSE(elegoo_sdcp_valid_mainboard_id(""));
}

TEST(SdcpIdentity, DecodesAttributesAndUsesTheFallbackOnlyWithoutAnId) {
  ElegooIdentity id;
  // The record's own id wins over the fallback of f digits and is stored in lower case.
  ASSERT_TRUE(decode(R"({"MachineName":"Saturn 4","MainboardID":"ABCDEF0123456789",)"
                     R"("BrandName":"ELEGOO","FirmwareVersion":"V1.2","ProtocolVersion":"V3.0.0"})",
                     id, "ffffffffffffffff"));
  EXPECT_EQ(id.model, "Saturn 4");
  EXPECT_EQ(id.serial, "abcdef0123456789");
  EXPECT_EQ(id.brand, "ELEGOO");
  EXPECT_EQ(id.firmware_version, "V1.2");

  ElegooIdentity fallback;
  // The fallback is lower-cased in the same way as a sent id. This object has no ProtocolVersion
  // either, so a missing version is accepted, whereas a version of V2.0.0 or one that is not a
  // string is refused below.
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
    // Rows that carry a MainboardID get a usable fallback, so their refusal shows that it does not
    // stand in for a bad id or excuse another bad member. The row without one gets an empty
    // fallback, which leaves no id at all.
    const std::string_view fallback =
        attributes.find("MainboardID") == std::string::npos ? "" : "fedcba9876543210";
    EXPECT_FALSE(decode(attributes, id, fallback)) << attributes;
    // A new record starts with the brand ELEGOO, and a successful decode without a BrandName would
    // clear it, so this value shows that nothing was written.
    EXPECT_EQ(id.brand, "ELEGOO");
    EXPECT_EQ(id.model, "");
    EXPECT_EQ(id.serial, "");
  }
  ElegooIdentity id;
  EXPECT_FALSE(sdcp_decode_identity(nullptr, id, "0123456789abcdef"));
}

// One usable temperature member is enough: a bad TempOfHotbed does not spoil a good
// TempTargetNozzle. A number counts even when it is 0, and so does an array of two numbers, but
// not an array of one or one with a string in it. TempOfUVLED does not mark an FDM printer.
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

TEST(SdcpIdentity, DiscoveryReplyNeedsItsOwnMainboardAndAnId) {
  const std::string reply =
      R"({"Id":"ABCDEF0123456789ABCDEF0123456789","Data":{"MachineName":"GKtwo","MainboardID":"0123456789ABCDEF",)"
      R"("BrandName":"UNIFORMATION"}})";
  ElegooIdentity id;
  std::string root_id;
  // The two ids differ in length and content, so a mix-up would show: the serial is the
  // lower-cased MainboardID, and the outer Id goes unchanged to the optional out parameter.
  ASSERT_TRUE(elegoo_sdcp_decode_discovery(reply, id, &root_id));
  EXPECT_EQ(id.model, "GKtwo");
  EXPECT_EQ(id.serial, "0123456789abcdef");
  EXPECT_EQ(root_id, "ABCDEF0123456789ABCDEF0123456789") << "returned as sent";
  ElegooIdentity without_out;
  EXPECT_TRUE(elegoo_sdcp_decode_discovery(reply, without_out));

  // Each row breaks one requirement. A valid outer Id does not replace a missing MainboardID, and
  // a second Id member refuses the reply although the first one is good.
  const std::string refused[] = {
      R"({"Data":{"MachineName":"GKtwo","MainboardID":"0123456789abcdef"}})",               // no Id
      R"({"Id":"0123456789","Data":{"MachineName":"GKtwo","MainboardID":"0123456789abcdef"}})",  // short Id
      R"({"Id":"0123456789abcdef","Data":{"MachineName":"GKtwo"}})",                            // no mainboard
      R"({"Id":"0123456789abcdef","Data":{"MachineName":"GKtwo","MainboardID":"0123456789abcdef"},"Id":"x"})",
      "not json",
  };
  for (const std::string& text : refused) {
    ElegooIdentity untouched;
    // A marker value, so that a refusal that cleared or overwrote the out string would be noticed.
    std::string kept = "kept";
    EXPECT_FALSE(elegoo_sdcp_decode_discovery(text, untouched, &kept)) << text;
    EXPECT_EQ(untouched.brand, "ELEGOO");
    EXPECT_EQ(untouched.model, "");
    EXPECT_EQ(kept, "kept");
  }
}

// Hex digits in either case, grouped 8-4-4-4-12 with hyphens, 36 characters in all.
TEST(SdcpIdentity, TaskIdForm) {
  EXPECT_TRUE(uniformation_valid_task_id("0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a0"));
  EXPECT_TRUE(uniformation_valid_task_id("0F8E7D6C-5B4A-3928-1706-F5E4D3C2B1A0"));
  EXPECT_FALSE(uniformation_valid_task_id("0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a"));    // 35 characters
  EXPECT_FALSE(uniformation_valid_task_id("0f8e7d6c_5b4a-3928-1706-f5e4d3c2b1a0"));   // underscore
  EXPECT_FALSE(uniformation_valid_task_id("0f8e7d6cx5b4a-3928-1706-f5e4d3c2b1a0-"));  // 37
  EXPECT_FALSE(uniformation_valid_task_id("0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1g0"));   // not hex
}
