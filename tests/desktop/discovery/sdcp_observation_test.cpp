/*
 * Feeds hand-built SDCP messages to an SdcpObservation and checks the JSON evidence it reports
 * about them. Helpers assemble attributes and status messages around two fixed identifiers,
 * sample() takes messages in one at a time, and finish() renders what was kept together with an
 * outcome word. The tests then read that text back with cJSON. finish() does not close an
 * observation: one test samples more messages afterwards and renders again.
 */
#include "desktop/discovery/sdcp_observation.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "core/json/json_tree.h"
#include "core/json/trace_json.h"

namespace {

using desktop::SdcpObservation;
using tessaline::core::JsonTree;

const std::string board = "0123456789abcdef";
const std::string root_id = "a5e1d7c09b3f4e2a8d6c1b0f7e9a3c51";

// The mainboard value lands in three places: inside Attributes, directly under Data and as the
// last part of the topic. Arguments are pasted in unescaped, so a quote or backslash in one would
// break the JSON.
std::string attributes(const std::string& machine, const std::string& firmware, const std::string& mainboard = board) {
  return R"({"Id":")" + root_id + R"(","Data":{"Attributes":{"MachineName":")" + machine +
         R"(","FirmwareVersion":")" + firmware + R"(","ProtocolVersion":"V3.0.0","MainboardID":")" + mainboard +
         R"("},"MainboardID":")" + mainboard + R"("},"Topic":"sdcp/attributes/)" + mainboard + R"("})";
}

// Unlike the attributes message, this one has no Data object and no Id; Status, MainboardID and
// Topic sit at the top level.
std::string status(int n) {
  return R"({"Status":{"CurrentStatus":[)" + std::to_string(n) + R"(]},"MainboardID":")" + board +
         R"(","Topic":"sdcp/status/)" + board + R"("})";
}

// An observation without samples gives an empty string here, for which cJSON_Parse returns null.
JsonTree evidence(const SdcpObservation& observation, const char* outcome) {
  const std::string text = observation.finish(outcome);
  return JsonTree(cJSON_Parse(text.c_str()));
}

const cJSON* sample_at(const cJSON* evidence, int index) {
  return cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(evidence, "samples"), index);
}

TEST(SdcpObservation, TopicKinds) {
  EXPECT_EQ(SdcpObservation::kind("sdcp/attributes/x"), "attributes");
  EXPECT_EQ(SdcpObservation::kind("sdcp/status/x"), "status");
  EXPECT_EQ(SdcpObservation::kind("sdcp/response/x"), "response");
  EXPECT_EQ(SdcpObservation::kind("sdcp/notice/x"), "other");
  // The slash after the kind word is part of the match: without it the topic counts as other.
  EXPECT_EQ(SdcpObservation::kind("sdcp/status"), "other");
  EXPECT_EQ(SdcpObservation::kind(""), "other");
}

TEST(SdcpObservation, DescribesIdentifiersWithoutTheirValues) {
  SdcpObservation observation;
  observation.sample(attributes("Centauri Carbon 2", "V1.2.3", std::string(32, '0')), false);
  // Differs from the first message in machine name, firmware text and mainboard but keeps the same
  // root Id, which the alias checks below rely on.
  observation.sample(attributes("Lab Printer 9", "1.2.3-beta"), false);
  const JsonTree out = evidence(observation, "accepted");
  ASSERT_TRUE(out);
  const std::string text = tessaline::core::print_compact_json(out.get());
  EXPECT_EQ(text.find(board), std::string::npos) << text;
  EXPECT_EQ(text.find(root_id), std::string::npos) << text;
  EXPECT_EQ(text.find("Lab Printer 9"), std::string::npos) << "a model that is no product word";
  EXPECT_EQ(text.find("1.2.3-beta"), std::string::npos) << "b, e, t and a are not version characters";

  const cJSON* first = sample_at(out.get(), 0);
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "MachineName")->valuestring, "Centauri Carbon 2");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(first, "FirmwareVersion")->valuestring, "V1.2.3");
  // An identifier is reported as an object of properties such as type, length, format and alias,
  // while an accepted machine name or version stays a plain string.
  const cJSON* zeros = cJSON_GetObjectItemCaseSensitive(first, "data_MainboardID");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(zeros, "type")->valuestring, "string");
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(zeros, "length")->valueint, 32);
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(zeros, "format")->valuestring, "hex");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(zeros, "all_zero")));

  // Equal identifiers get equal aliases across messages, others new ones.
  const cJSON* second = sample_at(out.get(), 1);
  const auto alias = [](const cJSON* sample, const char* name) {
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(sample, name), "alias")->valueint;
  };
  EXPECT_EQ(alias(first, "Id"), alias(second, "Id"));
  EXPECT_NE(alias(first, "data_MainboardID"), alias(second, "data_MainboardID"));
  const cJSON* topic = cJSON_GetObjectItemCaseSensitive(second, "root_Topic");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(topic, "kind")->valuestring, "attributes");
  EXPECT_EQ(alias(topic, "suffix"), alias(second, "data_MainboardID")) << "the topic names the same mainboard";
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(out.get(), "outcome")->valuestring, "accepted");
}

TEST(SdcpObservation, KeepsFourSamplesAndAlwaysTheRejection) {
  SdcpObservation observation;
  EXPECT_EQ(observation.finish("incomplete"), "") << "nothing sampled";
  observation.sample("not json", false);
  observation.sample(R"({"Hello":1})", false);  // no SDCP shape
  EXPECT_EQ(observation.finish("incomplete"), "");
  for (int n = 0; n < 5; ++n) observation.sample(status(n), false);
  JsonTree out = evidence(observation, "incomplete");
  ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(out.get(), "samples")), 4);
  // Four samples are already kept, so the rejected message has to take a place from an ordinary
  // one. It shows up at index 3, index 2 stays unrejected and the count stays four.
  observation.sample(status(9), true);
  out = evidence(observation, "parser_rejected");
  ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(out.get(), "samples")), 4);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(sample_at(out.get(), 3), "rejected")));
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(sample_at(out.get(), 2), "rejected")));
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(sample_at(out.get(), 0), "message")->valuestring, "status");
}

TEST(SdcpObservation, DescribesALengthPrefixedMessageByItsJson) {
  SdcpObservation observation;
  const std::string text = attributes("GKtwo", "V1.0.0");
  // The prefix is the byte count of the JSON in decimal, joined on with no separator, so the
  // digits run straight into the opening brace.
  observation.sample(std::to_string(text.size()) + text, false);
  const JsonTree out = evidence(observation, "accepted");
  ASSERT_TRUE(out) << "sampled";
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(sample_at(out.get(), 0), "message")->valuestring, "attributes");
}

}  // namespace
