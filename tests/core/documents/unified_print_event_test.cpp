/*
 * Pins the job id format and the JSON object written for one print event. The writer takes a
 * history and an event: the stream id comes from the history, the other members from the event,
 * and the job id joins the two. Tests set conflicting or out-of-range values to show which source
 * wins and which fallback applies.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/documents/unified_print_event.h"

using namespace tessaline::core;

// The stream is 16 lowercase hex digits, padded with zeros, and the job is plain decimal, so 16 +
// 1 + 1 gives the 18 characters checked below. Job 0 means there is no id, whatever the stream;
// stream 0 with a real job still gets one.
TEST(PrintJobId, FormatsStreamAndJob) {
  EXPECT_EQ(print_job_id(0x1a2b, 7), "0000000000001a2b-7");
  EXPECT_EQ(print_job_id(0x1a2b, 7).size(), 18u);
  EXPECT_EQ(print_job_id(0xFFFFFFFFFFFFFFFFu, 4294967295u), "ffffffffffffffff-4294967295");
  EXPECT_EQ(print_job_id(0, 1), "0000000000000000-1");
  EXPECT_EQ(print_job_id(0x1a2b, 0), "");
  EXPECT_EQ(print_job_id(0xFFFFFFFFFFFFFFFFu, 0), "");
}

TEST(PrintEventJson, DefaultEventOfAHistory) {
  PrintEventHistory history;
  history.stream_id = 42;
  // The untouched event has job 0, so its empty id is written as null rather than as an empty
  // string. Stream 42 is 2a in hex.
  EXPECT_EQ(unified_api_print_event_json(history, history.events[0]),
            "{\"event_type\":\"started\",\"stream_id\":\"000000000000002a\",\"sequence\":0,\"job_id\":null,"
            "\"observed_at_ms\":0,\"job_kind\":\"print\",\"progress_percent\":null,\"milestone\":0,"
            "\"condition\":\"unknown\"}");
}

TEST(PrintEventJson, EveryMemberFromTheEvent) {
  PrintEventHistory history;
  history.stream_id = 0x1a2b;
  history.sequence = 99;  // the history's own counters stay out of the event
  history.job = 5;
  history.observed_at_ms = 123;
  PrintEvent e;
  e.sequence = 4294967295u;
  e.job = 7;
  e.observed_at_ms = 18446744073709551615u;
  e.type = PrintEventType::attention_cleared;
  e.kind = JobKind::calibration;
  e.condition = PrinterCondition::attention;
  e.progress_percent = 33.333f;
  e.progress_known = true;
  e.milestone = 255;
  EXPECT_EQ(unified_api_print_event_json(history, e),
            "{\"event_type\":\"attention_cleared\",\"stream_id\":\"0000000000001a2b\",\"sequence\":4294967295,"
            "\"job_id\":\"0000000000001a2b-7\",\"observed_at_ms\":18446744073709551615,"
            "\"job_kind\":\"calibration\",\"progress_percent\":33.33,\"milestone\":255,"
            "\"condition\":\"attention\"}");
}

TEST(PrintEventJson, KindProgressAndConditionRules) {
  PrintEventHistory history;
  history.stream_id = 1;
  PrintEvent e;
  // An unknown job kind falls back to print, unlike an unknown condition, which reads unknown.
  e.kind = static_cast<JobKind>(2);
  e.progress_percent = 150.0f;  // events report what was observed, unclamped
  e.progress_known = true;
  e.condition = static_cast<PrinterCondition>(9);
  e.type = PrintEventType::milestone;
  const std::string json = unified_api_print_event_json(history, e);
  EXPECT_NE(json.find("\"event_type\":\"milestone\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"job_kind\":\"print\""), std::string::npos) << json;
  // The comma in the searched text pins the end of the number; without it 1500 or 150.5 would
  // match as well.
  EXPECT_NE(json.find("\"progress_percent\":150,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"condition\":\"unknown\""), std::string::npos) << json;

  e.progress_known = false;
  // A plausible value stays in place on purpose: the known flag alone must turn the member into
  // null.
  e.progress_percent = 50.0f;
  e.condition = PrinterCondition::error;
  e.type = PrintEventType::failed;
  const std::string unknown_progress = unified_api_print_event_json(history, e);
  EXPECT_NE(unknown_progress.find("\"progress_percent\":null,"), std::string::npos) << unknown_progress;
  EXPECT_NE(unknown_progress.find("\"condition\":\"error\""), std::string::npos) << unknown_progress;
  EXPECT_NE(unknown_progress.find("\"event_type\":\"failed\""), std::string::npos) << unknown_progress;
}
