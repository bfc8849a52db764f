/*
 * Checks the exact request text built for Elegoo and Uniformation printers, and which arguments
 * yield no request. The two builders take their arguments in a different order and lay out the
 * envelope differently, so complete expected texts are compared where layout matters. Accepted
 * requests are unwrapped with value_or(""), which makes an unexpected refusal show up as a
 * mismatch against an empty string.
 */
#include "platform/printers/sdcp/sdcp_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessaline::platform;
using tessaline::core::ResinControl;

// Ids of 16 and 32 hex digits with different content, so that a swap of mainboard and Id changes
// the Uniformation texts below.
constexpr const char* board = "0123456789abcdef";
constexpr const char* root_id = "fedcba9876543210fedcba9876543210";
constexpr const char* task = "0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a0";

TEST(SdcpRequests, ElegooEnvelope) {
  // The request number 5 becomes 16 hex digits with leading zeros, while the time 1200 stays
  // decimal.
  EXPECT_EQ(elegoo_sdcp_read_request(0, board, 5, 1200, board).value_or(""),
            R"({"Id":"0123456789abcdef","Topic":"sdcp/request/0123456789abcdef","Data":{"Cmd":0,"Data":{},)"
            R"("RequestID":"0000000000000005","MainboardID":"0123456789abcdef","TimeStamp":1200,"From":1}})");
  // An empty Id sends the mainboard id in its place.
  EXPECT_EQ(elegoo_sdcp_read_request(1, board, 1, 7, ""), elegoo_sdcp_read_request(1, board, 1, 7, board));
  // Everything at its longest: three times 32 id digits, 16 request digits and 20 time digits make
  // 132 of the 246 characters allowed below.
  const std::string largest = elegoo_sdcp_read_request(1, std::string(32, 'f'), UINT64_MAX, UINT64_MAX,
                                                       std::string(32, 'e')).value_or("");
  EXPECT_NE(largest.find(R"("RequestID":"ffffffffffffffff")"), std::string::npos);
  EXPECT_LE(largest.size(), 246u);

  // An unknown command, an Id of 20 digits and a short mainboard id are each refused. Only an
  // empty Id is replaced; a malformed one is not.
  EXPECT_FALSE(elegoo_sdcp_read_request(2, board, 1, 1, ""));
  EXPECT_FALSE(elegoo_sdcp_read_request(0, board, 1, 1, std::string(20, 'a')));
  EXPECT_FALSE(elegoo_sdcp_read_request(0, "0123", 1, 1, ""));
  // An upper-case id goes out as given.
  EXPECT_NE(elegoo_sdcp_read_request(0, "0123456789ABCDEF", 1, 1, "").value_or("").find("request/0123456789ABCDEF"),
            std::string::npos);
}

TEST(SdcpRequests, UniformationEnvelopes) {
  // Here the request number takes 32 hex digits, From is 0, and the topic names the mainboard and
  // not the Id.
  EXPECT_EQ(uniformation_sdcp_read_request(0, board, root_id, 1, 1700000000, "").value_or(""),
            R"({"Id":"fedcba9876543210fedcba9876543210","Data":{"Cmd":0,"Data":{},)"
            R"("RequestID":"00000000000000000000000000000001","TimeStamp":1700000000,"From":0,)"
            R"("MainboardID":"0123456789abcdef"},"Topic":"sdcp/request/0123456789abcdef"})");
  // Before the printer has named itself: no mainboard, no topic.
  EXPECT_EQ(uniformation_sdcp_read_request(1, "", root_id, 2, 3, "").value_or(""),
            R"({"Id":"fedcba9876543210fedcba9876543210","Data":{"Cmd":1,"Data":{},)"
            R"("RequestID":"00000000000000000000000000000002","TimeStamp":3,"From":0}})");
  // Cmd 321 carries the task id as a one-element list in the inner Data, which is empty for the
  // other commands.
  EXPECT_EQ(uniformation_sdcp_read_request(321, board, root_id, 3, 4, task).value_or(""),
            R"({"Id":"fedcba9876543210fedcba9876543210","Data":{"Cmd":321,)"
            R"("Data":{"Id":["0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a0"]},)"
            R"("RequestID":"00000000000000000000000000000003","TimeStamp":4,"From":0,)"
            R"("MainboardID":"0123456789abcdef"},"Topic":"sdcp/request/0123456789abcdef"})");

  struct Refused {
    const char* name;
    std::uint32_t cmd;
    std::string mainboard;
    std::string id;
    std::string task_id;
  };
  // Each row departs in one point from a request accepted above. An empty mainboard passes with
  // Cmd 1 but not with 0 or 321, and a task id is refused with Cmd 0.
  const Refused refused[] = {
      {"status without a mainboard", 0, "", root_id, ""},
      {"status with a task", 0, board, root_id, task},
      {"history of a 35-character task", 321, board, root_id, std::string(task).substr(1)},
      {"history of a task with an underscore", 321, board, root_id, "0f8e7d6c_5b4a-3928-1706-f5e4d3c2b1a0"},
      {"history without a mainboard", 321, "", root_id, task},
      {"Cmd 320", 320, board, root_id, ""},
      {"an Id of 20 digits", 0, board, std::string(20, 'a'), ""},
      {"an empty Id", 1, board, "", ""},
      {"a short mainboard", 1, "0123", root_id, ""},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(uniformation_sdcp_read_request(r.cmd, r.mainboard, r.id, 9, 9, r.task_id)) << r.name;
  }
}

TEST(SdcpRequests, ResinControls) {
  // The numbers do not follow the order of the rows: stop is 130, between pause and resume. Only
  // this part of the text is searched for, not the whole envelope.
  const std::pair<ResinControl, const char*> controls[] = {
      {ResinControl::pause, R"("Cmd":129,"Data":{})"},
      {ResinControl::resume, R"("Cmd":131,"Data":{})"},
      {ResinControl::stop, R"("Cmd":130,"Data":{})"},
  };
  for (const auto& [control, command] : controls) {
    const std::string text = uniformation_sdcp_control_request(control, board, root_id, 1, 2).value_or("");
    EXPECT_NE(text.find(command), std::string::npos) << text;
  }
  // A control without a command number is refused instead of being sent as one of the others.
  EXPECT_FALSE(uniformation_sdcp_control_request(static_cast<ResinControl>(3), board, root_id, 1, 2));
  EXPECT_FALSE(uniformation_sdcp_control_request(ResinControl::stop, "", root_id, 1, 2));
  EXPECT_FALSE(uniformation_sdcp_control_request(ResinControl::stop, board, "", 1, 2));
}

}  // namespace
