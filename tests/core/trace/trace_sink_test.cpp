#include "core/trace/trace_sink.h"

#include "core/trace/engine_time.h"
#include "core/json/trace_json.h"
#include "support/trace_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaline::core;
using trace_test::drain;
using trace_test::event;

namespace {

class TraceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink.begin(7, "p1", "s7", "moonraker", true)); }
  TraceSink sink;
};

std::string expected_prefix(int seq, std::uint64_t time_us) {
  return R"({"printer_id":"p1","session_id":"s7","seq":)" + std::to_string(seq) + R"(,"time_us":)" +
         std::to_string(time_us) +
         R"(,"transport":"http","direction":"receive","correlation_id":"http-1-1","feature":"telemetry",)";
}

}  // namespace

TEST_F(TraceSinkTest, RecordsAreWrittenByteForByte) {
  EXPECT_EQ(sink.emit(event(7, 1000, R"({"status":200})", R"({"a":[1,2.5,"x"]})")),
            TraceEmitResult::queued);
  // 500 us older than the previous record: written with the previous time.
  EXPECT_EQ(sink.emit(event(7, 500, R"({"protocol":"spoofed","path":"/x"})", "null")),
            TraceEmitResult::queued);
  // Not JSON: kept with a null payload, but counted as lost.
  EXPECT_EQ(sink.emit(event(7, 2000, "{}", "{not json")), TraceEmitResult::rejected);

  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], expected_prefix(1, 1000) +
                          R"("outcome":"ok","complete":true,"metadata":{"status":200,"protocol":"moonraker"},)"
                          R"("payload":{"a":[1,2.5,"x"]}})");
  EXPECT_EQ(lines[1], expected_prefix(2, 1000) +
                          R"("outcome":"ok","complete":true,"metadata":{"path":"/x",)"
                          R"("source_order_delay_us":500,"protocol":"moonraker"},"payload":null})");
  EXPECT_EQ(lines[2], expected_prefix(3, 2000) +
                          R"("outcome":"omitted","complete":false,"metadata":)"
                          R"({"omitted_reason":"unsafe_or_invalid_json","protocol":"moonraker"},"payload":null})");
  EXPECT_EQ(sink.status().dropped, 1u);
}

TEST_F(TraceSinkTest, AddedMembersReplaceTheProducersOwnInsteadOfRepeatingThem) {
  // A producer's own "source_order_delay_us" or "omitted_reason" would give
  // the record a duplicate member name; the sink's value replaces it.
  ASSERT_EQ(sink.emit(event(7, 1000)), TraceEmitResult::queued);
  EXPECT_EQ(sink.emit(event(7, 400, R"({"source_order_delay_us":1,"omitted_reason":"media_not_requested"})",
                            "[1,")),
            TraceEmitResult::rejected);
  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("metadata":{"source_order_delay_us":600,"omitted_reason":"unsafe_or_invalid_json","protocol":"moonraker"})"),
            std::string::npos)
      << lines[1];
  EXPECT_TRUE(parse_bounded_json(lines[1])) << "record must parse strictly (no duplicate names)";
}

TEST_F(TraceSinkTest, BinaryChunksAreBase64WithTheirPosition) {
  const std::uint8_t bytes[] = {0x00, 0xff, 0x10, 0x41};
  TraceEvent e = event(7, 10);
  e.feature = "camera";
  TraceBinaryChunk chunk{bytes, 4, 2, 6, true};
  EXPECT_EQ(sink.emit_binary(e, chunk), TraceEmitResult::queued);
  TraceBinaryChunk empty{nullptr, 0, 0, 0, true};
  EXPECT_EQ(sink.emit_binary(e, empty), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("payload":null,"binary":{"base64":"AP8QQQ==","offset":2,"total":6,"final":true}})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("binary":{"base64":"","offset":0,"total":0,"final":true}})"), std::string::npos);
}

TEST_F(TraceSinkTest, RefusedEventsAreCountedAndUseNoSequenceNumber) {
  struct Case {
    const char* name;
    TraceEvent event;
    TraceEmitResult result;
  };
  std::vector<Case> cases;
  cases.push_back({"earlier connection", event(6, 1), TraceEmitResult::rejected});
  TraceEvent bad_id = event(7, 1);
  bad_id.correlation_id = "http.1";
  cases.push_back({"identifier with a dot", bad_id, TraceEmitResult::rejected});
  TraceEvent long_id = event(7, 1);
  const std::string eighty_one(81, 'a');
  long_id.feature = eighty_one;
  cases.push_back({"81-character identifier", long_id, TraceEmitResult::rejected});
  cases.push_back({"metadata array", event(7, 1, "[]"), TraceEmitResult::rejected});
  cases.push_back({"metadata trailing text", event(7, 1, "{} x"), TraceEmitResult::rejected});
  cases.push_back({"metadata duplicate", event(7, 1, R"({"a":1,"a":2})"), TraceEmitResult::rejected});
  std::uint64_t expected_dropped = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(sink.emit(c.event), c.result) << c.name;
    EXPECT_EQ(sink.status().dropped, ++expected_dropped) << c.name;
  }
  ASSERT_EQ(sink.emit(event(7, 1)), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("seq":1,)"), std::string::npos);
}

TEST_F(TraceSinkTest, UnsafePayloadsAreOmitted) {
  std::string deep(25, '[');
  deep += std::string(25, ']');
  for (const std::string& payload :
       {std::string("{\"a\":1} x"), std::string(R"({"a":1,"a":2})"), deep, std::string("\"a"),
        std::string(1048577, ' '), std::string("nul\0l", 5)}) {
    EXPECT_EQ(sink.emit(event(7, 1, "{}", payload)), TraceEmitResult::rejected) << payload.substr(0, 20);
  }
  std::string twenty_four(24, '[');
  twenty_four += std::string(24, ']');
  EXPECT_EQ(sink.emit(event(7, 1, "{}", twenty_four)), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(R"("outcome":"omitted","complete":false)"), std::string::npos) << i;
  }
}

TEST_F(TraceSinkTest, BinaryChunkChecks) {
  static const std::uint8_t bytes[32769] = {};
  TraceEvent camera = event(7, 1);
  camera.feature = "camera";
  TraceEvent telemetry = event(7, 1);
  TraceEvent with_payload = camera;
  with_payload.payload = "{}";
  struct Case {
    const char* name;
    const TraceEvent* event;
    TraceBinaryChunk chunk;
  };
  const Case refused[] = {
      {"feature telemetry", &telemetry, {bytes, 1, 0, 1, true}},
      {"payload not null", &with_payload, {bytes, 1, 0, 1, true}},
      {"32769 bytes", &camera, {bytes, 32769, 0, 32769, true}},
      {"final before total", &camera, {bytes, 10, 0, 20, true}},
      {"past total", &camera, {bytes, 10, 15, 20, false}},
      {"total too large", &camera, {bytes, 1, 0, 16777217, false}},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(sink.emit_binary(*c.event, c.chunk), TraceEmitResult::rejected) << c.name;
  }
  EXPECT_EQ(sink.status().dropped, 6u);
  EXPECT_EQ(sink.emit_binary(camera, {bytes, 32768, 0, 40000, false}), TraceEmitResult::queued);

  ASSERT_TRUE(sink.begin(8, "p1", "s8", "moonraker", false));
  camera.token = 8;
  EXPECT_EQ(sink.emit_binary(camera, {bytes, 1, 0, 1, true}), TraceEmitResult::inactive);
  EXPECT_EQ(sink.status().dropped, 0u);
}

TEST(TraceSinkSession, BeginChecksItsArgumentsAndLeavesTheSessionAlone) {
  TraceSink sink;
  ASSERT_TRUE(sink.begin(1, "p1", "s1", "moonraker", false));
  const std::string long_session(81, 's');
  struct Case {
    std::uint64_t token;
    std::string printer, session, protocol;
  };
  const Case refused[] = {{0, "p1", "s1", "x"},          {2, "", "s1", "x"},
                          {2, "p.1", "s1", "x"},         {2, "p 1", "s1", "x"},
                          {2, "p1", long_session, "x"}, {2, "p1", "s1", std::string(32, 'a')}};
  for (const Case& c : refused) {
    EXPECT_FALSE(sink.begin(c.token, c.printer, c.session, c.protocol, true)) << c.printer << c.protocol;
    EXPECT_EQ(sink.context().token, 1u);
  }
  EXPECT_TRUE(sink.begin(2, "p1", "s1", std::string(31, 'a'), true));
  const TraceContext context = sink.context();
  EXPECT_EQ(context.token, 2u);
  EXPECT_EQ(context.protocol, std::string(31, 'a'));
  EXPECT_TRUE(context.media);
}

TEST(TraceSinkSession, NoSessionMeansInactiveAndZeros) {
  TraceSink sink;
  EXPECT_EQ(sink.emit(event(0, 1)), TraceEmitResult::inactive);
  EXPECT_EQ(sink.read(0, 65536, 0, 0).pieces.size(), 0u);
  ASSERT_TRUE(sink.begin(3, "p1", "s3", "moonraker", true));
  ASSERT_EQ(sink.emit(event(3, 1, "{}", "[")), TraceEmitResult::rejected);
  ASSERT_EQ(sink.emit(event(3, 2)), TraceEmitResult::queued);
  sink.stop();
  EXPECT_EQ(sink.emit(event(3, 3)), TraceEmitResult::inactive);
  const TraceStatus status = sink.status();
  EXPECT_EQ(status.token, 0u);
  EXPECT_EQ(status.dropped, 0u);
  EXPECT_EQ(sink.context().token, 0u);
  EXPECT_EQ(sink.queued_bytes(), 0u);
  const TraceBatch batch = sink.read(0, 65536, 0, 0);
  EXPECT_EQ(batch.token, 0u);
  EXPECT_TRUE(batch.pieces.empty());
}

TEST_F(TraceSinkTest, StatusCarriesTelemetryAndAuthorisationEvidence) {
  TraceEvent auth = event(7, 5, "[]");  // invalid metadata: refused, but still says so
  auth.outcome = "auth_required";
  EXPECT_EQ(sink.emit(auth), TraceEmitResult::rejected);
  EXPECT_TRUE(sink.status().auth_required);

  ASSERT_EQ(sink.emit(event(7, 9000)), TraceEmitResult::queued);  // seq 1, telemetry
  TraceEvent sent = event(7, 9500);
  sent.direction = "send";
  ASSERT_EQ(sink.emit(sent), TraceEmitResult::queued);  // seq 2, not telemetry
  ASSERT_EQ(sink.emit(event(7, 8000)), TraceEmitResult::queued);  // seq 3, older source time
  TraceStatus status = sink.status();
  EXPECT_EQ(status.telemetry_seq, 3u);
  EXPECT_EQ(status.telemetry_time_us, 8000u);  // the event's own time, not the record's
  TraceEvent partial = event(7, 9900);
  partial.complete = false;
  ASSERT_EQ(sink.emit(partial), TraceEmitResult::queued);
  EXPECT_EQ(sink.status().telemetry_seq, 3u);
}

TEST_F(TraceSinkTest, QueueBudgetRefusesWithFull) {
  for (int i = 0; i < 128; ++i) ASSERT_EQ(sink.emit(event(7, 1)), TraceEmitResult::queued) << i;
  EXPECT_EQ(sink.emit(event(7, 1)), TraceEmitResult::full);
  EXPECT_EQ(sink.status().dropped, 1u);

  // Byte budget: records of about 60 KiB each; the fifth does not fit 262144.
  ASSERT_TRUE(sink.begin(8, "p1", "s8", "moonraker", true));
  const std::string payload = trace_test::json_string(60000, 'x');
  std::uint64_t used = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(sink.emit(event(8, 1, "{}", payload)), TraceEmitResult::queued) << i;
    EXPECT_GT(sink.queued_bytes(), used);
    used = sink.queued_bytes();
  }
  EXPECT_EQ(sink.emit(event(8, 1, "{}", payload)), TraceEmitResult::full);
  EXPECT_EQ(sink.queued_bytes(), used);
  const std::vector<std::string> lines = drain(sink, 8);
  ASSERT_EQ(lines.size(), 4u);
  std::uint64_t cost = 0;
  for (const std::string& line : lines) cost += line.size() + 89;
  EXPECT_EQ(cost, used);
  EXPECT_EQ(sink.queued_bytes(), 0u);
}

TEST_F(TraceSinkTest, LargeRecordIsReadInPiecesAndReassembled) {
  // One record of about 100000 bytes, then a small one.
  const std::string payload = trace_test::json_string(99700, 'y');
  ASSERT_EQ(sink.emit(event(7, 1, "{}", payload)), TraceEmitResult::queued);
  ASSERT_EQ(sink.emit(event(7, 2)), TraceEmitResult::queued);

  TraceBatch first = sink.read(0, 65536, 7, 0);
  ASSERT_EQ(first.pieces.size(), 1u);
  const std::uint64_t total = first.pieces[0].total;
  EXPECT_EQ(first.pieces[0].text.size(), 65536u);
  EXPECT_EQ(first.pieces[0].offset, 0u);
  // Not yet whole: acknowledging it is refused and removes nothing.
  const std::uint64_t queued = sink.queued_bytes();
  EXPECT_TRUE(sink.read(1, 65536, 7, 65536).pieces.empty());
  EXPECT_EQ(sink.queued_bytes(), queued);
  // Reading the same offset again gives the same bytes.
  EXPECT_EQ(sink.read(0, 65536, 7, 0).pieces[0].text, first.pieces[0].text);
  // An offset beyond what was handed out gives nothing.
  EXPECT_TRUE(sink.read(0, 65536, 7, 65537).pieces.empty());
  EXPECT_TRUE(sink.read(0, 0, 7, 0).pieces.empty());

  TraceBatch second = sink.read(0, 65536, 7, 65536);
  ASSERT_EQ(second.pieces.size(), 2u);  // the rest, then the small record whole
  EXPECT_EQ(second.pieces[0].offset, 65536u);
  EXPECT_EQ(second.pieces[0].text.size(), total - 65536);
  EXPECT_EQ(second.pieces[1].seq, 2u);
  EXPECT_EQ(second.pieces[1].offset, 0u);
  EXPECT_EQ(second.pieces[1].text.size(), second.pieces[1].total);
  const std::string whole = first.pieces[0].text + second.pieces[0].text;
  ASSERT_EQ(whole.size(), total);
  EXPECT_TRUE(parse_bounded_json(whole));
  EXPECT_EQ(whole.compare(whole.size() - 2, 2, "\"}"), 0);

  // Acknowledging both empties the queue.
  EXPECT_TRUE(sink.read(2, 65536, 7, 0).pieces.empty());
  EXPECT_EQ(sink.queued_bytes(), 0u);
}

TEST_F(TraceSinkTest, SmallPagesReassembleEveryRecord) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(sink.emit(event(7, static_cast<std::uint64_t>(i), R"({"i":)" + std::to_string(i) + "}")),
              TraceEmitResult::queued);
  }
  const std::vector<std::string> pieces_of_7 = drain(sink, 7, 7);
  ASSERT_EQ(pieces_of_7.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(pieces_of_7[i].find(R"("metadata":{"i":)" + std::to_string(i)), std::string::npos);
    EXPECT_TRUE(parse_bounded_json(pieces_of_7[i]));
  }
}

TEST_F(TraceSinkTest, NewTokenDiscardsAHalfReadRecord) {
  const std::string payload = trace_test::json_string(80000, 'o');
  ASSERT_EQ(sink.emit(event(7, 1, "{}", payload)), TraceEmitResult::queued);
  ASSERT_EQ(sink.read(0, 65536, 7, 0).pieces.size(), 1u);

  ASSERT_TRUE(sink.begin(9, "p2", "s9", "bambu", false));
  // The reader still holds 65536 bytes of the old record and asks for more.
  const TraceBatch stale = sink.read(0, 65536, 7, 65536);
  EXPECT_EQ(stale.token, 9u);
  EXPECT_TRUE(stale.pieces.empty());

  TraceEvent fresh = event(9, 1);
  fresh.protocol = "bambu";
  ASSERT_EQ(sink.emit(fresh), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 9);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(R"({"printer_id":"p2","session_id":"s9","seq":1,)", 0), 0u);
  EXPECT_EQ(lines[0].find("oooo"), std::string::npos);  // nothing of the old record
}

// Producers stamp events with the engine clock.
TEST_F(TraceSinkTest, RecordsCarryEngineClockTimesInOrder) {
  const auto first = static_cast<std::uint64_t>(esp_timer_get_time());
  ASSERT_EQ(sink.emit(event(7, first)), TraceEmitResult::queued);
  const auto second = static_cast<std::uint64_t>(esp_timer_get_time());
  ASSERT_EQ(sink.emit(event(7, second)), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("time_us":)" + std::to_string(first) + ","), std::string::npos);
  EXPECT_NE(lines[1].find(R"("time_us":)" + std::to_string(second) + ","), std::string::npos);
  EXPECT_LE(first, second);
}
