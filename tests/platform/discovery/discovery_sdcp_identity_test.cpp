/*
 * Feeds SDCP messages to an identity accumulator as text and checks the verdict returned for each
 * one. One object stands for one printer: an attributes message comes first and fills in serial,
 * model, brand and id, and a status with a usable CurrentStatus then completes it. State carries
 * over between ingest calls, so the order of messages within a test matters, and a rejection
 * sticks. The last test covers the text of the probe requests and the inputs for which none is
 * built.
 */
#include "platform/discovery/discovery_sdcp_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessaline::core::PrinterProtocol;
using tessaline::platform::discovery_sdcp_request;
using tessaline::platform::DiscoverySdcpIdentity;
using Result = DiscoverySdcpIdentity::Result;

const std::string board = "0123456789abcdef";
const std::string upper_board = "0123456789ABCDEF";
const std::string root_id = "A5E1D7C09B3F4E2A8D6C1B0F7E9A3C51";

// The mainboard goes into three places (Attributes, Data and the topic), so they agree by
// construction. topic_kind changes only the topic, which lets a case pair an attributes body with
// a topic that contradicts it.
std::string attributes(const std::string& mainboard = board, const std::string& topic_kind = "attributes") {
  return R"({"Id":")" + root_id + R"(","Data":{"Attributes":{"MachineName":"GKtwo","BrandName":"UNIFORMATION",)"
         R"("MainboardID":")" + mainboard + R"("},"MainboardID":")" + mainboard + R"("},"Topic":"sdcp/)" + topic_kind +
         "/" + mainboard + R"("})";
}

// A filament printer's status: at the root, no "Id".
std::string status(const std::string& body, const std::string& mainboard = board) {
  // The body is spliced in as raw JSON, so callers pass a whole object and not a bare value.
  return R"({"Status":)" + body + R"(,"MainboardID":")" + mainboard + R"(","Topic":"sdcp/status/)" + mainboard +
         R"("})";
}

TEST(DiscoverySdcpIdentity, AttributesNameThePrinterAndAStatusProvesIt) {
  DiscoverySdcpIdentity resin;
  // Only this lower-case word is passed over; "PONG" in the rejection table below is read as JSON
  // and fails.
  EXPECT_EQ(resin.ingest("pong"), Result::nothing);
  EXPECT_EQ(resin.ingest(status(R"({"CurrentStatus":[0]})")), Result::nothing) << "a status before any attributes";
  // The attributes carry the mainboard in upper case and the statuses below in lower case, so
  // completion also shows that the two are matched without regard to case.
  EXPECT_EQ(resin.ingest(attributes(upper_board)), Result::identified);
  EXPECT_EQ(resin.identity.serial, board) << "stored lower-cased";
  EXPECT_EQ(resin.identity.model, "GKtwo");
  EXPECT_EQ(resin.identity.brand, "UNIFORMATION");
  EXPECT_EQ(resin.sdcp_id, root_id) << "kept as sent";
  EXPECT_EQ(resin.identity.protocol, PrinterProtocol::uniformation_sdcp);
  EXPECT_EQ(resin.ingest(status(R"({"Other":1})")), Result::nothing) << "no CurrentStatus";
  // A filament printer's status carries no root "Id": that is no failure.
  EXPECT_EQ(resin.ingest(status(R"({"CurrentStatus":[1]})")), Result::complete);
  EXPECT_TRUE(resin.complete);
  EXPECT_EQ(resin.identity.protocol, PrinterProtocol::uniformation_sdcp);
  EXPECT_EQ(resin.sdcp_id, root_id);

  DiscoverySdcpIdentity filament;
  filament.ingest(attributes());
  // The attributes alone gave uniformation_sdcp above; here a status that also reports
  // TempOfNozzle moves the protocol to elegoo_sdcp.
  EXPECT_EQ(filament.ingest(status(R"({"CurrentStatus":[0],"TempOfNozzle":[0,24.5]})")), Result::complete);
  EXPECT_EQ(filament.identity.protocol, PrinterProtocol::elegoo_sdcp);
}

// Some firmware writes the length of the JSON in front of every message.
std::string prefixed(const std::string& text, std::size_t length) { return std::to_string(length) + text; }
// The length counts the bytes of the JSON and not the prefix itself. The two-argument form lets a
// case declare a length that does not match.
std::string prefixed(const std::string& text) { return prefixed(text, text.size()); }

TEST(DiscoverySdcpIdentity, LengthPrefixedMessagesProveThePrinter) {
  DiscoverySdcpIdentity probe;
  EXPECT_EQ(probe.ingest(prefixed(attributes())), Result::identified);
  EXPECT_EQ(probe.identity.serial, board);
  // This status is 104 bytes long, so the message starts with "00104{".
  EXPECT_EQ(probe.ingest("00" + prefixed(status(R"({"CurrentStatus":[0]})"))), Result::complete)
      << "leading zeros";
}

TEST(DiscoverySdcpIdentity, NoticesAndErrorsTeachNothingAndRejectNothing) {
  DiscoverySdcpIdentity probe;
  probe.ingest(attributes());
  for (const char* kind : {"notice", "error", "response"}) {
    // Id and mainboard both match the attributes, so the message breaks no rule; it just carries
    // neither attributes nor a status.
    const std::string text = R"({"Id":")" + root_id + R"(","Data":{"Data":{"Message":"m"},"MainboardID":")" + board +
                             R"("},"Topic":"sdcp/)" + kind + "/" + board + R"("})";
    EXPECT_EQ(probe.ingest(text), Result::nothing) << kind;
  }
  EXPECT_FALSE(probe.failed);
  EXPECT_EQ(probe.ingest(status(R"({"CurrentStatus":[0]})")), Result::complete);
}

TEST(DiscoverySdcpIdentity, ABrokenRuleRejectsThePrinterForGood) {
  struct Case {
    const char* name;
    std::string second;  // after valid attributes
  };
  // Each second message follows the same accepted attributes, so the rejection can be put down to
  // that message alone. In the nesting case the outer object counts as one of the thirteen levels.
  // In the last case the prefix says 105 for a text of 104 bytes.
  const Case cases[] = {
      {"PONG is JSON that fails", "PONG"},
      {"Attributes at the root and in Data", R"({"Attributes":{},"Data":{"Attributes":{}}})"},
      {"Status at the root and in Data", R"({"Status":{},"Data":{"Status":{}}})"},
      {"an attributes topic of another kind", attributes(board, "status")},
      {"attributes of another mainboard", attributes("fedcba9876543210")},
      {"a status of another mainboard", status(R"({"CurrentStatus":[0]})", "fedcba9876543210")},
      {"an empty CurrentStatus", status(R"({"CurrentStatus":[]})")},
      {"nine codes", status(R"({"CurrentStatus":[0,0,0,0,0,0,0,0,0]})")},
      {"a negative code", status(R"({"CurrentStatus":[-1]})")},
      {"a present Id of the wrong form", R"({"Id":"12345"})"},
      {"a topic without a slash", R"({"Topic":"status"})"},
      {"an unknown topic kind", R"({"Topic":"sdcp/other/)" + board + R"("})"},
      {"thirteen open levels", R"({"a":[[[[[[[[[[[[0]]]]]]]]]]]]})"},
      {"a length prefix one too long", prefixed(status(R"({"CurrentStatus":[0]})"),
                                                status(R"({"CurrentStatus":[0]})").size() + 1)},
  };
  for (const Case& c : cases) {
    DiscoverySdcpIdentity probe;
    ASSERT_EQ(probe.ingest(attributes()), Result::identified) << c.name;
    EXPECT_EQ(probe.ingest(c.second), Result::rejected) << c.name;
    EXPECT_TRUE(probe.failed) << c.name;
    // This status would complete a probe that had not failed, as the tests above show.
    EXPECT_EQ(probe.ingest(status(R"({"CurrentStatus":[0]})")), Result::rejected) << c.name << ": for good";
    EXPECT_FALSE(probe.complete) << c.name;
  }
}

TEST(DiscoverySdcpIdentity, ProbeRequests) {
  // Without a mainboard, command 1 leaves out both MainboardID and Topic. The request number is
  // padded to 32 digits.
  EXPECT_EQ(discovery_sdcp_request(1, "", root_id, 1, 1700000000).value_or(""),
            R"({"Id":"A5E1D7C09B3F4E2A8D6C1B0F7E9A3C51","Data":{"Cmd":1,"Data":{},)"
            R"("RequestID":"00000000000000000000000000000001","TimeStamp":1700000000,"From":0}})");
  EXPECT_EQ(discovery_sdcp_request(0, board, root_id, 2, 3).value_or(""),
            R"({"Id":"A5E1D7C09B3F4E2A8D6C1B0F7E9A3C51","Data":{"Cmd":0,"Data":{},)"
            R"("RequestID":"00000000000000000000000000000002","TimeStamp":3,"From":0,)"
            R"("MainboardID":"0123456789abcdef"},"Topic":"sdcp/request/0123456789abcdef"})");
  EXPECT_FALSE(discovery_sdcp_request(0, "", root_id, 1, 1)) << "a status request names the mainboard";
  // The remaining refusals vary one argument each: a command other than 0 and 1, an id that is not
  // hex, and a mainboard of only four characters.
  EXPECT_FALSE(discovery_sdcp_request(2, board, root_id, 1, 1));
  EXPECT_FALSE(discovery_sdcp_request(1, "", "not-hex", 1, 1));
  EXPECT_FALSE(discovery_sdcp_request(1, "0123", root_id, 1, 1));
}

}  // namespace
