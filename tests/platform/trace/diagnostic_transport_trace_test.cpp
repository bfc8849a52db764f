/*
 * Exercises the recorder that turns HTTP exchanges, messages, parser input and camera media into
 * lines of the shared trace sink. A fixture opens a session under a new token, the test makes
 * calls on a DiagnosticTransportTrace, and records() drains the resulting JSON lines for
 * comparison. The recorder binds to the session that is current when it is built or reset, so
 * begin has to come first. Many tests build it in an inner block so that its destructor has run
 * before the lines are read. Correlation ids tie the records together through a connection number
 * and usually a count or message id.
 */
#include "platform/trace/diagnostic_transport_trace.h"

#include "core/trace/engine_time.h"
#include "platform/printers/families.h"
#include "support/base64_of.h"
#include "support/trace_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tessaline::core;
using tessaline::platform::DiagnosticTransportTrace;
using trace_test::drain;
using trace_test::member_of;

namespace {

// Tokens start at 1001 and are not reused within the process, so a drain for one session cannot be
// confused with that of an earlier test.
std::uint64_t fresh_token() {
  static std::uint64_t next = 1000;
  return ++next;
}

// SetUp opens a moonraker session with media on. A test that needs other settings calls begin
// again, which replaces both the session and the token that records() uses.
class TransportTraceTest : public ::testing::Test {
 protected:
  void begin(const char* protocol = "moonraker", bool media = true, const TraceRules& rules = {}) {
    token = fresh_token();
    // A fatal assertion returns only from this helper. When begin is called from a test body and
    // fails, the test itself carries on.
    ASSERT_TRUE(diagnostic_trace().begin(token, "p1", trace_test::concat("s", std::to_string(token)), protocol,
                                         media, rules));
  }
  // A session of the protocol's family, with that family's trace rules.
  void begin_family(const char* protocol, PrinterProtocol family) {
    begin(protocol, true, tessaline::platform::printer_family(family).trace);
  }
  void SetUp() override { begin(); }
  void TearDown() override { diagnostic_trace().stop(); }
  // Draining takes the lines out of the sink, so a second call returns only what was recorded
  // since the first. Tests that loop over cases depend on this.
  std::vector<std::string> records() { return drain(diagnostic_trace(), token); }

  std::uint64_t token = 0;
};

// member_of yields the raw JSON text of a member, so strings keep their quotes. That is why
// expected values are written as R"("ok")" and not as plain words.
std::string metadata(const std::string& line) { return member_of(line, "metadata"); }
std::string correlation(const std::string& line) { return member_of(line, "correlation_id"); }

// The connection number inside a correlation id such as "http-12-1".
std::uint64_t connection_of(const std::string& line) {
  // The number is read from behind the first hyphen up to the next non-digit, so "http-12-1" gives
  // 12. This needs a prefix without a hyphen: for "camera-observation-12" stoull would meet a
  // letter and throw.
  const std::string id = correlation(line);
  const std::size_t first = id.find('-');
  return std::stoull(id.substr(first + 1));
}

}  // namespace

TEST_F(TransportTraceTest, RequestAndResponseRecords) {
  // The two clock readings enclose the calls, so the record's time_us can be checked as a range
  // without knowing its exact value.
  const auto before = static_cast<std::uint64_t>(esp_timer_get_time());
  {
    DiagnosticTransportTrace trace;
    trace.request("http://10.0.0.2:7125/printer/objects/query?webhooks", "GET", "bytes=0-99");
    trace.response(200, "application/json", R"({"result":{}})", true, "", "identity", false);
  }
  const auto after = static_cast<std::uint64_t>(esp_timer_get_time());
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 2u);
  const std::uint64_t n = connection_of(lines[0]);
  const std::string id = "\"http-" + std::to_string(n) + "-1\"";
  EXPECT_EQ(correlation(lines[0]), id);
  EXPECT_EQ(correlation(lines[1]), id);
  EXPECT_EQ(member_of(lines[0], "direction"), R"("send")");
  EXPECT_EQ(metadata(lines[0]),
            R"({"method":"GET","path":"/printer/objects/query?webhooks","range":"bytes=0-99","protocol":"moonraker"})");
  EXPECT_EQ(member_of(lines[0], "payload"), "null");
  // The response call is given neither path nor method; the recorder carries both over from the
  // request before it, and the shared correlation id marks the two as one exchange.
  EXPECT_EQ(metadata(lines[1]),
            R"({"status":200,"path":"/printer/objects/query?webhooks","method":"GET",)"
            R"("headers":{"Content-Type":"application/json","Content-Encoding":"identity"},"protocol":"moonraker"})");
  EXPECT_EQ(member_of(lines[1], "payload"), R"({"result":{}})");
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("ok")");
  EXPECT_EQ(member_of(lines[1], "complete"), "true");
  const std::uint64_t stamp = std::stoull(member_of(lines[0], "time_us"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(TransportTraceTest, ConnectionNumbersAndActivation) {
  // SetUp has already opened a session, so it must be stopped here for idle to be built without
  // one.
  diagnostic_trace().stop();
  DiagnosticTransportTrace idle;  // no session: records nothing, takes no number
  begin();
  DiagnosticTransportTrace first;
  DiagnosticTransportTrace second("octoprint");
  // A protocol name may have at most 31 characters. The recorder with 32 writes nothing, so the
  // three lines expected below come from first, second and longest.
  DiagnosticTransportTrace too_long(std::string(32, 'a'));
  DiagnosticTransportTrace longest(std::string(31, 'a'));
  for (DiagnosticTransportTrace* trace : {&idle, &first, &second, &too_long, &longest}) {
    trace->authorization("http");
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(connection_of(lines[1]), connection_of(lines[0]) + 1);
  EXPECT_NE(metadata(lines[0]).find(R"("protocol":"moonraker")"), std::string::npos);  // sink's name
  EXPECT_NE(metadata(lines[1]).find(R"("protocol":"octoprint")"), std::string::npos);
  EXPECT_NE(metadata(lines[2]).find(std::string(31, 'a')), std::string::npos);
  EXPECT_EQ(member_of(lines[0], "outcome"), R"("auth_required")");
  EXPECT_EQ(member_of(lines[0], "feature"), R"("identity")");
  // An authorization event does more than add a line: it also raises a flag in the sink's status.
  EXPECT_TRUE(diagnostic_trace().status().auth_required);

  // A reset binds the recorder to the session that is current then.
  begin();
  // first was built under the earlier session, and beginning a new one does not move it across.
  // Only the reset below lets its events in again.
  first.authorization("mqtt");
  EXPECT_TRUE(records().empty());  // refused as an earlier connection's event
  first.reset("");
  first.authorization("mqtt");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(TransportTraceTest, PathsAreCutAndMarkTheResponseTruncated) {
  {
    DiagnosticTransportTrace trace;
    trace.request("http://10.0.0.2", "GET", "");
    trace.response(200, "application/json", "{}", true, "", "", false);
    // This path has 3000 characters, the slash and 2999 letters. The record keeps 2048 of them,
    // the slash and 2047 letters. The response is then marked truncated and incomplete although
    // its own body arrived whole, because the path it belongs to was cut.
    trace.request("http://10.0.0.2/" + std::string(2999, 'a'), "GET", "");
    trace.response(200, "application/json", "{}", true, "", "", false);
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(metadata(lines[0]).find(R"("path":"/")"), std::string::npos);
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("ok")");
  EXPECT_NE(metadata(lines[2]).find("\"/" + std::string(2047, 'a') + "\""), std::string::npos);
  EXPECT_EQ(member_of(lines[3], "outcome"), R"("truncated")");
  EXPECT_EQ(member_of(lines[3], "complete"), "false");
}

TEST_F(TransportTraceTest, ResponseFeatureAndRepresentation) {
  // The feature depends on content type and path together: a .jpg path answered with JSON is
  // telemetry, and the same path answered with image/jpeg is camera. HTML is replaced by a short
  // summary of camera hints, so the text of an unrelated page does not reach the trace. An empty
  // body is recorded as null.
  struct Case {
    const char* path;
    const char* content_type;
    std::string body;
    const char* feature;
    const char* payload;  // null: binary record
  };
  const Case cases[] = {
      {"/webcam/snapshot.jpg", "application/json", "{}", "telemetry", "{}"},
      {"/webcam/snapshot.jpg", "image/jpeg", "\xff\xd8", "camera", nullptr},
      {"/api/thumb", "image/png", "PNG", "thumbnail", nullptr},
      {"/files/model.ctb", "application/octet-stream", "CTB", "layers", nullptr},
      {"/files/model.ctb", "application/json", "[]", "telemetry", "[]"},
      {"/", "text/html; charset=utf-8", "<a href='/call/webrtc_local'>", "telemetry",
       R"({"camera_page":true,"signaling_path":"/call/webrtc_local"})"},
      {"/", "text/html", "<a href='https://github.com/ayufan/camera-streamer'>stream.mjpg</a>", "telemetry",
       R"({"camera_page":true,"camera_service":"camera-streamer","stream_path":"/webcam/stream.mjpg",)"
       R"("snapshot_path":"/webcam/snapshot.jpg"})"},
      {"/", "text/html", "<html>secret admin page</html>", "telemetry", R"({"html_body_omitted":true})"},
      {"/api/status", "application/json", "", "telemetry", "null"},
  };
  for (const Case& c : cases) {
    {
      DiagnosticTransportTrace trace;
      trace.request(std::string("http://10.0.0.2") + c.path, "GET", "");
      trace.response(200, c.content_type, c.body, true, "", "", false);
    }
    // Each case leaves exactly one request and one response, since the drain of the previous round
    // has emptied the sink.
    const std::vector<std::string> lines = records();
    ASSERT_EQ(lines.size(), 2u) << c.path;
    EXPECT_EQ(member_of(lines[1], "feature"), std::string("\"") + c.feature + "\"") << c.path;
    if (c.payload == nullptr) {
      EXPECT_NE(lines[1].find(R"("binary":{)"), std::string::npos) << c.path;
    } else {
      EXPECT_EQ(member_of(lines[1], "payload"), c.payload) << c.path;
    }
    // rfind with position 0 is a prefix test, so a type followed by "; charset=utf-8" is
    // recognised as well.
    if (std::string(c.content_type).rfind("text/html", 0) == 0) {
      EXPECT_NE(metadata(lines[1]).find(R"("representation":"discovery_summary")"), std::string::npos);
    }
  }
}

TEST_F(TransportTraceTest, ImagesWithoutMediaAreSkipped) {
  // Replaces the session from SetUp with one that has media off. Of the five calls below only the
  // request and its image response leave records, and the response keeps its metadata while its
  // bytes are left out, with the reason stated.
  begin("moonraker", false);
  {
    DiagnosticTransportTrace trace;
    trace.request("http://10.0.0.2/server/files/thumb.png", "GET", "");
    trace.response(200, "image/png", "PNGDATA", true, "", "", false);
    trace.camera_observation(R"({"frames":1})");
    EXPECT_EQ(trace.media("tcp", "camera", "abc", "{}", true), TraceEmitResult::inactive);
    trace.camera_signaling("http://10.0.0.2:8000/", 200, "", "v=0");
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(member_of(lines[1], "feature"), R"("thumbnail")");
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("skipped")");
  EXPECT_EQ(member_of(lines[1], "complete"), "false");
  EXPECT_NE(metadata(lines[1]).find(R"("omitted_reason":"media_not_requested","protocol")"),
            std::string::npos);
}

TEST_F(TransportTraceTest, HeadersOnlyRecords) {
  {
    DiagnosticTransportTrace trace;
    trace.request("http://10.0.0.2/webcam/?action=stream", "GET", "");
    // The last argument marks a response of which only the headers are recorded. The FLV response
    // below passes false and is still reported as streaming, so its content type is enough for
    // that.
    trace.response(200, "multipart/x-mixed-replace", "", true, "", "", true);
    trace.request("http://10.0.0.2:18088/flv", "GET", "");
    trace.response(200, "video/x-flv", "", false, "", "", false);
    trace.request("http://10.0.0.2/api/info", "GET", "");
    trace.response(0, "", "", false, "", "", true);
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(metadata(lines[1]).find(
                R"("representation":"stream_headers","headers_only":true,"streaming":true)"),
            std::string::npos);
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("ok")");
  EXPECT_EQ(member_of(lines[1], "feature"), R"("camera")");
  EXPECT_NE(metadata(lines[3]).find(R"("streaming":true)"), std::string::npos);
  EXPECT_NE(metadata(lines[5]).find(
                R"("representation":"response_headers","headers_only":true,"streaming":false)"),
            std::string::npos);
  // Status 0 stands for a request that got no HTTP status, and it is reported as unavailable
  // instead of ok.
  EXPECT_EQ(member_of(lines[5], "outcome"), R"("unavailable")");
  EXPECT_EQ(member_of(lines[5], "complete"), "false");
}

// The temporary recorder dies at the end of its statement with the request still open. Its
// destructor then writes the missing response with status 0 and outcome "truncated", so a reader
// of the trace still finds a pair.
TEST_F(TransportTraceTest, UnansweredRequestIsClosedOnDestruction) {
  { DiagnosticTransportTrace("moonraker").request("http://10.0.0.2/printer/info", "GET", ""); }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(metadata(lines[1]),
            R"({"status":0,"path":"/printer/info","method":"GET","headers":{"Content-Type":""},"protocol":"moonraker"})");
  EXPECT_EQ(member_of(lines[1], "payload"), "null");
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("truncated")");
  EXPECT_EQ(member_of(lines[1], "complete"), "false");
}

// Bodies around the chunk limit, as an image reply and as media: each record
// carries the next at most 32768 bytes under one correlation id, and only the
// last is final, also when the body ends exactly where a chunk does; an empty
// body is one empty final chunk.
TEST_F(TransportTraceTest, BinaryBodiesAreCutIntoChunks) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {32767, {32767}},
      {32768, {32768}},
      {32769, {32768, 1}},
      {65536, {32768, 32768}},
      {70000, {32768, 32768, 4464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a body of " << c.size << " bytes");
    std::string body(c.size, '\0');
    // Multiplying by 7 and cutting to a byte runs through all 256 values in a longer body, NUL and
    // bytes above 0x7f among them, so the comparison covers data that is not text.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    const auto expect_chunks = [&](const std::vector<std::string>& lines, const std::string& id,
                                   const std::string& outcome) {
      // The count has to match before the loop, which indexes c.chunks by line. On a mismatch the
      // assertion leaves only this lambda, and the test goes on to its next step.
      ASSERT_EQ(lines.size(), c.chunks.size());
      // Running start of the chunk within the body. For 70000 bytes it takes the values 0, 32768
      // and 65536, and the last chunk holds the remaining 4464 bytes, while "total" stays 70000 in
      // each record.
      std::size_t offset = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "chunk " << i);
        EXPECT_EQ(correlation(lines[i]), id);
        EXPECT_EQ(member_of(lines[i], "outcome"), outcome);
        const std::string binary = member_of(lines[i], "binary");
        EXPECT_EQ(member_of(binary, "offset"), std::to_string(offset));
        EXPECT_EQ(member_of(binary, "total"), std::to_string(c.size));
        EXPECT_EQ(member_of(binary, "final"), i + 1 == lines.size() ? "true" : "false");
        // Compared without printing: a chunk's Base64 is up to 43692 characters.
        EXPECT_TRUE(member_of(binary, "base64") == '"' + test_support::base64_of(body.substr(offset, c.chunks[i])) + '"')
            << "the chunk's bytes differ from the body's";
        offset += c.chunks[i];
      }
    };
    DiagnosticTransportTrace trace;
    trace.request("http://10.0.0.2/snapshot", "GET", "");
    trace.response(200, "image/jpeg", body, true, "", "", false);
    std::vector<std::string> lines = records();
    // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
    ASSERT_FALSE(lines.empty());
    const std::string n = std::to_string(connection_of(lines.front()));
    lines.erase(lines.begin());  // the request
    expect_chunks(lines, "\"http-" + n + "-1\"", R"("ok")");
    // Media adds one to the count: its own correlation id.
    EXPECT_EQ(trace.media("tcp", "camera", body, R"({"kind":"sample"})", false), TraceEmitResult::queued);
    expect_chunks(records(), "\"tcp-" + n + "-2\"", R"("truncated")");
  }
}

TEST_F(TransportTraceTest, MediaWaitsWhileTheQueueIsOverThreeQuarters) {
  // Fill the sink so far that a chunk sent at once would not fit, then drain
  // it from another thread as the export thread would: the chunk waits and
  // goes out once there is room instead of being dropped.
  const std::string filler = trace_test::json_string(50500, 'f');
  DiagnosticTransportTrace trace;
  for (int i = 0; i < 5; ++i) trace.parser_input(filler, R"("fill")");
  // Confirms the starting condition before the thread exists. Were this assertion to fail after
  // the thread had started, returning from the test would destroy a joinable std::thread and end
  // the process.
  ASSERT_GT(diagnostic_trace().queued_bytes(), 230000u);
  std::thread exporter([&] {
    // The pause lets media() meet the full queue first; without it the drain might make room
    // before the call had any reason to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    drain(diagnostic_trace(), token);
  });
  const std::string image(40000, 'i');
  const TraceEmitResult result = trace.media("http", "camera", image, "{}", true);
  // Joining comes before the checks so that the drain has finished and the thread no longer uses
  // the fixture when the sink's status is read.
  exporter.join();
  EXPECT_EQ(result, TraceEmitResult::queued);
  EXPECT_EQ(diagnostic_trace().status().dropped, 0u);
}

TEST_F(TransportTraceTest, ParserInputAndCameraObservation) {
  {
    DiagnosticTransportTrace trace;
    trace.parser_input(R"({"state":"printing"})", R"({"source":"status"})");
    trace.camera_observation(R"({"frames":3})");
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 2u);
  // The connection number is taken from the parser record because the observation's id has a
  // second hyphen in its prefix, which connection_of cannot read.
  const std::string n = std::to_string(connection_of(lines[0]));
  EXPECT_EQ(correlation(lines[0]), "\"parser-" + n + "-1\"");
  EXPECT_EQ(member_of(lines[0], "direction"), R"("internal")");
  EXPECT_EQ(metadata(lines[0]), R"({"parser_context":{"source":"status"},"protocol":"moonraker"})");
  EXPECT_EQ(member_of(lines[0], "payload"), R"({"state":"printing"})");
  EXPECT_EQ(correlation(lines[1]), "\"camera-observation-" + n + "\"");
  EXPECT_EQ(member_of(lines[1], "transport"), R"("media")");
  // Observation members are placed directly in the metadata, whereas the parser's context is
  // nested under "parser_context". The observation's id also carries no running count.
  EXPECT_EQ(metadata(lines[1]), R"({"frames":3,"protocol":"moonraker"})");
}

TEST_F(TransportTraceTest, MessageIdsSnapshotsAndDynamicPaths) {
  begin_family("bambu", PrinterProtocol::bambu_lan);
  // This message has a well-formed id "7" and msg 0, yet its size alone makes it "async" and
  // "delta" below: neither value is looked up in a payload this large.
  std::string big = R"({"print":{"sequence_id":"7","msg":0,"pad":")" + std::string(70000, 'x') + "\"}}";
  {
    DiagnosticTransportTrace trace("bambu");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":"42","msg":0}})", "device/report");
    trace.message("mqtt", "send", R"({"print":{"sequence_id":42,"command":"pushall"}})", "device/request");
    trace.message("mqtt", "send", R"({"pushing":{"sequence_id":"9","command":"pushall"}})", "");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":"1.5","msg":1}})", "");
    trace.message("mqtt", "receive", big, "");
    trace.message("websocket", "receive", R"({"Data":{"RequestID":"ab-12","Cmd":0}})", "");
    trace.message("mqtt", "receive", R"({"method":1002,"id":3})", "");
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 7u);
  const std::string n = std::to_string(connection_of(lines[0]));
  // The id is "42" as a string in the report and 42 as a number in the request. Both give the same
  // correlation id, which is what links an answer to its request.
  EXPECT_EQ(correlation(lines[0]), "\"wire-" + n + "-42\"");
  EXPECT_EQ(metadata(lines[0]), R"({"topic":"device/report","snapshot_kind":"full","protocol":"bambu"})");
  EXPECT_EQ(correlation(lines[1]), "\"wire-" + n + "-42\"");
  EXPECT_EQ(metadata(lines[1]),
            R"({"topic":"device/request","dynamic":[{"request":"/body/print/sequence_id",)"
            R"("response":"/body/print/sequence_id"}],"protocol":"bambu"})");
  // A "pushing" request is answered under "print", so the two pointers differ here, while for the
  // "print" request above they are equal. The empty topic is left out of the metadata.
  EXPECT_EQ(metadata(lines[2]),
            R"({"dynamic":[{"request":"/body/pushing/sequence_id","response":"/body/print/sequence_id"}],)"
            R"("protocol":"bambu"})");
  EXPECT_EQ(correlation(lines[3]), "\"wire-" + n + "-async\"");  // "1.5" is not an id
  EXPECT_NE(metadata(lines[3]).find(R"("snapshot_kind":"delta")"), std::string::npos);
  EXPECT_EQ(correlation(lines[4]), "\"wire-" + n + "-async\"");  // too large to analyse
  EXPECT_NE(metadata(lines[4]).find(R"("snapshot_kind":"delta")"), std::string::npos);
  EXPECT_EQ(correlation(lines[5]), "\"wire-" + n + "-ab-12\"");
  EXPECT_EQ(metadata(lines[5]).find("snapshot_kind"), std::string::npos);  // not MQTT
  EXPECT_EQ(correlation(lines[6]), "\"wire-" + n + "-3\"");
  // This message has no msg member; here method 1002 is what comes out as a full snapshot, and the
  // top-level id 3 serves as the correlation id.
  EXPECT_NE(metadata(lines[6]).find(R"("snapshot_kind":"full")"), std::string::npos);
}

// The id is read from any payload the pre-scan passes, even one the sink will
// not keep whole: text after the document, a trailing NUL from the firmware,
// a repeated name (the first one counts).
TEST_F(TransportTraceTest, MessageIdSurvivesTextAfterTheDocument) {
  begin_family("bambu", PrinterProtocol::bambu_lan);
  {
    DiagnosticTransportTrace trace("bambu");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":"5","msg":0}} tail)", "");
    // The text is made a std::string before the NUL is appended, so the NUL counts towards the
    // length and really reaches the recorder.
    trace.message("mqtt", "receive", std::string(R"({"print":{"sequence_id":"6","msg":0}})") + '\0', "");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":"7","sequence_id":"8"}})", "");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":"9"}} ])", "");  // unbalanced: no id
  }
  const std::vector<std::string> lines = records();
  ASSERT_EQ(lines.size(), 4u);
  const std::string n = std::to_string(connection_of(lines[0]));
  EXPECT_EQ(correlation(lines[0]), "\"wire-" + n + "-5\"");
  // The snapshot kind survives the trailing text too: msg 0 is still found and reported as "full".
  EXPECT_NE(metadata(lines[0]).find(R"("snapshot_kind":"full")"), std::string::npos);
  EXPECT_EQ(correlation(lines[1]), "\"wire-" + n + "-6\"");
  EXPECT_NE(metadata(lines[1]).find(R"("snapshot_kind":"full")"), std::string::npos);
  EXPECT_EQ(correlation(lines[2]), "\"wire-" + n + "-7\"");
  EXPECT_EQ(correlation(lines[3]), "\"wire-" + n + "-async\"");
}

TEST_F(TransportTraceTest, AnycubicDeviceIdsInTopicsBecomeAliases) {
  begin_family("anycubic", PrinterProtocol::anycubic_kobra_signed);
  {
    DiagnosticTransportTrace trace("anycubic_kobra_signed");
    // After this prefix come a model number, the device id and the rest of the topic. The device
    // id is the part that must not appear in the trace.
    const std::string prefix = "anycubic/anycubicCloud/v1/printer/public/";
    trace.message("mqtt", "receive", R"({"msgid":"m-1","data":{"dev":"dev-7a3f9c"}})",
                  prefix + "20025/dev-7a3f9c/status/report");
    trace.message("mqtt", "receive", "{}", prefix + "20025/dev.bad/status");  // not recorded
    trace.message("mqtt", "receive", "{}", prefix + "20025//status");         // not recorded
    trace.message("mqtt", "receive", "{}", prefix + "20025");                 // recorded as is
  }
  const std::vector<std::string> lines = records();
  // Four messages give two lines. A topic whose device part is malformed or empty is dropped
  // together with its payload, while one that ends before the device part has nothing to hide and
  // is kept.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(metadata(lines[0]),
            R"({"topic":"anycubic/anycubicCloud/v1/printer/public/20025/printer-device/status/report",)"
            R"("snapshot_kind":"delta","protocol":"anycubic_kobra_signed"})");
  // The id learned from the topic is replaced in the payload as well, by the same alias, so both
  // places still visibly refer to one device. Other values such as msgid stay as they were and
  // still supply the correlation id.
  EXPECT_EQ(member_of(lines[0], "payload"), R"({"msgid":"m-1","data":{"dev":"printer-device"}})");
  EXPECT_EQ(correlation(lines[0]), "\"wire-" + std::to_string(connection_of(lines[0])) + "-m-1\"");
  EXPECT_EQ(lines[1].find("dev.bad"), std::string::npos);
}
