// The bounded GET and the traced HTTP transport against the http_probe
// simulator on the lab LAN. Ports: 80 and 18910 json, 8081 challenge,
// 8082 redirect, 8083 stall, 8084 stream, 8089 stats (see lab/sims/http_probe.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/trace_test_support.h"
#include "core/trace/trace_sink.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/http/http.h"
#include "desktop/net/http/macos_get.h"
#include "lab_environment.h"
#include "platform/printers/families.h"

using tessaline::platform::PrusaLinkCancel;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

namespace {

// The same constant is sent as a header and searched for in the trace, so the leak check looks for
// exactly the text that went out.
constexpr const char* lab_api_key = "lab-secret-7f3a9c";  // the key http_probe accepts

// Tests build a request with request_for and send it with get; both take the port, and the two
// must agree, because the URL and the endpoint are filled in separately.
class HttpTransportLab : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so outside the lab no request is
  // built from an empty address.
  void SetUp() override { ASSERT_FALSE(lab::env("LAB_PRINTER_0").empty()) << "run inside the printer lab"; }

  // The deadline is a point on the now_ms clock, not a duration. It starts counting when the
  // request is built, so reusing one request for several exchanges makes them share the same 3000
  // ms.
  static PrusaLinkHttpRequest request_for(std::uint16_t port, const std::string& path,
                                          std::uint64_t timeout_ms = 3000) {
    PrusaLinkHttpRequest request;
    request.url = lab::printer(port).origin() + path;
    request.max_bytes = 65536;
    request.deadline_ms = desktop::now_ms() + timeout_ms;
    return request;
  }
  static PrusaLinkHttpResponse get(std::uint16_t port, const PrusaLinkHttpRequest& request,
                                   const PrusaLinkCancel& cancel = {}) {
    // The empty last argument means no body consumer, so the body is collected in the response.
    return desktop::macos_get(lab::printer(port), request, cancel, {});
  }
  // How many connections the simulator's json port 80 has accepted.
  static std::string connections_seen() {
    // Returns the whole statistics body as text, with counts keyed by port, so two snapshots can
    // be compared as strings. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    const PrusaLinkHttpResponse stats = get(8089, request_for(8089, "/"));
    EXPECT_EQ(stats.http_status, 200u);
    return stats.body;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const tessaline::core::TraceRules& family_rules(tessaline::core::PrinterProtocol protocol) {
  return tessaline::platform::printer_family(protocol).trace;
}

}  // namespace

TEST_F(HttpTransportLab, SendsItsFixedHeadersKeyAndRangeDirectlyDespiteAProxySetting) {
  // Nothing listens there: a transfer that went through the proxy would fail.
  const std::string proxy = "http://" + lab::env("LAB_GATEWAY") + ":3128";
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, proxy.c_str(), 1);

  // The simulator answers with a JSON echo of what it received, so the request headers can be
  // checked from the response body.
  PrusaLinkHttpRequest request = request_for(80, "/api/v1/status");
  request.header_name = "X-Api-Key";
  request.header_value = lab_api_key;
  // The range header names its last byte inclusively: offset 100 and length 50 give 100 + 50 - 1 =
  // 149, hence bytes=100-149.
  request.range_offset = 100;
  request.range_length = 50;
  const PrusaLinkHttpResponse ranged = get(80, request);
  ASSERT_EQ(ranged.error, PrusaLinkError::None);
  EXPECT_EQ(ranged.http_status, 206u);
  EXPECT_EQ(ranged.body,
            R"({"accept":"application/json","accept_encoding":"identity","api_key_matches":true,"pad":"",)"
            R"("path":"/api/v1/status","range":"bytes=100-149","user_agent":"Tessaline"})");
  EXPECT_EQ(ranged.content_type, "application/json");
  EXPECT_EQ(ranged.content_range, "bytes 100-149/100000");
  EXPECT_EQ(ranged.etag, "\"lab-1\"");
  EXPECT_EQ(ranged.last_modified, "Tue, 02 Jan 2024 10:00:00 GMT");

  // A fresh request carries no header name or value, so the false key match below also shows that
  // nothing stays behind from the keyed exchange.
  request = request_for(80, "/api/v1/status");
  request.range_offset = 100;  // a zero length asks for no range
  const PrusaLinkHttpResponse whole = get(80, request);
  EXPECT_EQ(whole.http_status, 200u);
  EXPECT_TRUE(contains(whole.body, R"("range":null)")) << whole.body;
  EXPECT_TRUE(contains(whole.body, R"("api_key_matches":false)")) << whole.body;

  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
}

TEST_F(HttpTransportLab, BodyOverItsCapIsBadResponseKeepingStatusAndHeaders) {
  PrusaLinkHttpRequest request = request_for(80, "/big?pad=5000");
  const PrusaLinkHttpResponse full = get(80, request);
  ASSERT_EQ(full.error, PrusaLinkError::None);
  ASSERT_GT(full.body.size(), 5000u);

  // The cap is inclusive. A body of 5100 bytes, for example, passes with a cap of 5100 and fails
  // with 5099, and then the part already received is dropped while status and headers stay.
  request.max_bytes = full.body.size();
  EXPECT_EQ(get(80, request).body, full.body) << "exactly at the cap";

  request.max_bytes = full.body.size() - 1;
  const PrusaLinkHttpResponse over = get(80, request);
  EXPECT_EQ(over.error, PrusaLinkError::BadResponse);
  EXPECT_EQ(over.http_status, 200u);
  EXPECT_EQ(over.content_type, "application/json");
  EXPECT_TRUE(over.body.empty());
}

TEST_F(HttpTransportLab, DeadlineEndsAStalledExchangeAndNoneLastsOverFourAndAHalfSeconds) {
  std::uint64_t started = desktop::now_ms();
  PrusaLinkHttpResponse response = get(8083, request_for(8083, "/", 700));
  std::uint64_t took = desktop::now_ms() - started;
  EXPECT_EQ(response.error, PrusaLinkError::TimedOut);
  // The clock starts before the request is built, so about 700 ms is expected; the lower bound
  // leaves 10 ms for timer rounding.
  EXPECT_GE(took, 690u);
  EXPECT_LT(took, 1300u);

  started = desktop::now_ms();
  // With the deadline 60 s away, what ends this exchange is the transport's own limit of 4500 ms,
  // which the bounds 4490 and 5200 enclose.
  response = get(8083, request_for(8083, "/", 60000));
  took = desktop::now_ms() - started;
  EXPECT_EQ(response.error, PrusaLinkError::TimedOut);
  EXPECT_GE(took, 4490u);
  EXPECT_LT(took, 5200u);
}

TEST_F(HttpTransportLab, CancelPredicateEndsAnExchangePromptly) {
  const std::uint64_t started = desktop::now_ms();
  // Once true, the predicate stays true, so it does not matter how late it is next asked.
  const PrusaLinkCancel after_300_ms = [started] { return desktop::now_ms() >= started + 300; };
  const PrusaLinkHttpResponse response = get(8083, request_for(8083, "/", 4000), after_300_ms);
  const std::uint64_t took = desktop::now_ms() - started;
  // Cancelling gives the same error as a missed deadline. The elapsed time tells them apart: under
  // 2200 ms here, against a deadline of 4000 ms.
  EXPECT_EQ(response.error, PrusaLinkError::TimedOut);
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 2200u) << "libcurl asks the predicate about once a second while it waits";
}

TEST_F(HttpTransportLab, UnauthorizedReplyKeepsAtMostEightChallengesInOrder) {
  const PrusaLinkHttpResponse three = get(8081, request_for(8081, "/api/v1/status?n=3"));
  // A 401 is a completed exchange, not a transport error; callers must look at the status and the
  // challenges.
  EXPECT_EQ(three.error, PrusaLinkError::None);
  EXPECT_EQ(three.http_status, 401u);
  EXPECT_EQ(three.body, "no");
  EXPECT_EQ(three.www_authenticate,
            (std::vector<std::string>{R"(Digest realm="lab", nonce="n0", qop="auth")",
                                      R"(Digest realm="lab", nonce="n1", qop="auth")",
                                      R"(Digest realm="lab", nonce="n2", qop="auth")"}));

  const PrusaLinkHttpResponse ten = get(8081, request_for(8081, "/api/v1/status?n=10"));
  // Ten challenges are numbered n0 to n9 and the first eight are kept, so the last one is n7. The
  // size is asserted first because back() on an empty vector is undefined.
  ASSERT_EQ(ten.www_authenticate.size(), 8u);
  EXPECT_EQ(ten.www_authenticate.back(), R"(Digest realm="lab", nonce="n7", qop="auth")");
}

TEST_F(HttpTransportLab, RedirectIsReturnedNotFollowed) {
  const PrusaLinkHttpResponse response = get(8082, request_for(8082, "/api/printer"));
  EXPECT_EQ(response.error, PrusaLinkError::None);
  EXPECT_EQ(response.http_status, 302u);
  EXPECT_EQ(response.body, R"({"redirect":true})");
  // Asking for the statistics connects to port 8089, so the query does not raise the count for
  // 8082.
  EXPECT_TRUE(contains(connections_seen(), R"("8082":1)")) << "exactly one connection, to the first URL";
}

TEST_F(HttpTransportLab, HeaderValueWithALineBreakIsRefusedBeforeConnecting) {
  const std::string before = connections_seen();
  // Taken after connections_seen, whose own exchange sends packets; waiting for quiet keeps its
  // closing packets out of the baseline.
  const std::uint64_t packets_before = lab::lan_packets_sent_when_quiet();
  // CRLF, a lone LF and a lone CR are each tried, since a check for the pair alone would let the
  // single characters through.
  for (const char* value : {"key\r\nX-Injected: 1", "key\nX-Injected: 1", "key\rX-Injected: 1"}) {
    PrusaLinkHttpRequest request = request_for(80, "/api/v1/status");
    request.header_name = "X-Api-Key";
    request.header_value = value;
    const PrusaLinkHttpResponse response = get(80, request);
    EXPECT_EQ(response.error, PrusaLinkError::InvalidRequest);
    EXPECT_EQ(response.http_status, 0u);
  }
  // The packet count must be read before connections_seen is called again, because that call
  // itself sends on the LAN.
  EXPECT_EQ(lab::lan_packets_sent(), packets_before);
  EXPECT_EQ(connections_seen(), before) << "the simulator saw no connection";
}

TEST_F(HttpTransportLab, StreamConsumerTakesChunksAndMayStopEarly) {
  std::size_t taken = 0;
  int chunks = 0;
  bool headers_seen = true;
  // Returning false ends the transfer. With chunks of 1400 bytes, for example, the totals run
  // 1400, 2800, 4200 and the third call stops it. The flag accumulates over the calls, so one
  // chunk delivered before the headers were known would clear it.
  const desktop::HttpBodyConsumer three_kilobytes = [&](const PrusaLinkHttpResponse& so_far, std::string_view chunk) {
    headers_seen = headers_seen && so_far.http_status == 200 && so_far.content_type == "video/x-flv";
    taken += chunk.size();
    ++chunks;
    return taken < 3000;
  };
  const std::uint64_t started = desktop::now_ms();
  const PrusaLinkHttpResponse stopped =
      desktop::macos_get(lab::printer(8084), request_for(8084, "/flv", 4000), {}, three_kilobytes);
  EXPECT_LT(desktop::now_ms() - started, 1500u) << "the stream runs for 10 s; stopping ends it";
  // Stopping by choice counts as success, unlike running into the cap further down, which is
  // BadResponse.
  EXPECT_EQ(stopped.error, PrusaLinkError::None);
  EXPECT_EQ(stopped.http_status, 200u);
  EXPECT_EQ(stopped.content_type, "video/x-flv");
  EXPECT_TRUE(stopped.body.empty()) << "the consumer took the data";
  EXPECT_GE(taken, 3000u);
  // At least two calls show that data arrives in pieces rather than as one collected body.
  EXPECT_GE(chunks, 2);
  EXPECT_TRUE(headers_seen);

  // The body cap holds for a consumer that never stops.
  PrusaLinkHttpRequest capped = request_for(8084, "/flv", 4000);
  capped.max_bytes = 5000;
  // Both consumers count into the same variable by reference, so it is reset before the second
  // transfer.
  taken = 0;
  const desktop::HttpBodyConsumer everything = [&](const PrusaLinkHttpResponse&, std::string_view chunk) {
    taken += chunk.size();
    return true;
  };
  const PrusaLinkHttpResponse over = desktop::macos_get(lab::printer(8084), capped, {}, everything);
  EXPECT_EQ(over.error, PrusaLinkError::BadResponse);
  // Bytes beyond the cap must not reach the consumer, even when the chunk that crosses it also
  // holds bytes below it.
  EXPECT_LE(taken, 5000u);
}

TEST_F(HttpTransportLab, HttpRecordsEachExchangeWithoutItsSecret) {
  using tessaline::core::diagnostic_trace;
  using tessaline::core::PrinterProtocol;
  const std::uint64_t token = 4242;
  // The session must be open before the exchanges run; the same token later selects its records in
  // drain.
  ASSERT_TRUE(diagnostic_trace().begin(token, "p1", "s1", "prusalink", false,
                                       family_rules(PrinterProtocol::prusalink)));

  desktop::Http http(lab::printer(80));
  PrusaLinkHttpRequest request = request_for(80, "/api/v1/status");
  request.header_name = "X-Api-Key";
  request.header_value = lab_api_key;
  const PrusaLinkHttpResponse answered = http.get(request, {});
  ASSERT_EQ(answered.error, PrusaLinkError::None);
  // Without this check, the search for the key in the trace would also pass if the key had never
  // been sent.
  EXPECT_TRUE(contains(answered.body, R"("api_key_matches":true)")) << "the key went onto the wire";

  PrusaLinkHttpRequest small = request_for(80, "/info");
  small.max_bytes = 20;
  EXPECT_EQ(http.get(small, {}).error, PrusaLinkError::BadResponse);

  const std::vector<std::string> lines = trace_test::drain(diagnostic_trace(), token);
  diagnostic_trace().stop();
  const std::string all = trace_test::joined(lines);
  // Two exchanges with a send and a receive record each make four lines. The count is asserted
  // because the checks below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u) << all;
  EXPECT_FALSE(contains(all, lab_api_key)) << all;

  using trace_test::member_of;
  // member_of yields raw JSON text, so strings are compared with their quotes, while the boolean
  // further down has none.
  EXPECT_EQ(member_of(lines[0], "direction"), R"("send")");
  EXPECT_EQ(member_of(lines[0], "metadata"), R"({"method":"GET","path":"/api/v1/status","protocol":"prusalink"})");
  EXPECT_EQ(member_of(lines[1], "direction"), R"("receive")");
  EXPECT_EQ(member_of(lines[1], "correlation_id"), member_of(lines[0], "correlation_id"));
  EXPECT_TRUE(contains(member_of(lines[1], "metadata"), R"("status":200)")) << lines[1];
  EXPECT_EQ(member_of(lines[1], "payload"), answered.body);
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("ok")");

  EXPECT_TRUE(contains(member_of(lines[2], "metadata"), R"("path":"/info")")) << "/info is traced on port 80";
  EXPECT_EQ(member_of(lines[3], "outcome"), R"("truncated")") << "a body over its cap is not whole";
  EXPECT_EQ(member_of(lines[3], "complete"), "false");
}

// Replies with printer configuration stay out of the trace of the family that
// reads them, and only of that family.
TEST_F(HttpTransportLab, HttpLeavesOutThePathsTheSessionsFamilyKeepsOut) {
  using tessaline::core::diagnostic_trace;
  using tessaline::core::PrinterProtocol;
  // An exchange leaves either both its records or none, hence 2 or 0. The rows come in pairs with
  // the same port and path, so the family is the one thing that changes the result.
  struct Case {
    PrinterProtocol family;
    std::uint16_t port;
    const char* path;
    std::size_t records;
  } cases[] = {
      {PrinterProtocol::tinymaker, 80, "/api/config", 0},
      {PrinterProtocol::prusalink, 80, "/api/config", 2},
      {PrinterProtocol::moonraker, 80, "/server/files/config/printer.cfg", 0},
      {PrinterProtocol::octoprint, 80, "/server/files/config/printer.cfg", 2},
      {PrinterProtocol::anycubic_kobra_signed, 18910, "/info", 0},
      {PrinterProtocol::prusalink, 18910, "/info", 2},
  };
  std::uint64_t token = 4300;
  for (const Case& c : cases) {
    // Each case opens its own session, with tokens 4301 to 4306, so records of one case are not
    // counted in the next.
    ASSERT_TRUE(diagnostic_trace().begin(++token, "p1", "s1", "lab", false, family_rules(c.family)));
    // The status check proves that the exchange took place, so zero records means it was left out
    // of the trace and not that the request failed.
    EXPECT_EQ(desktop::Http(lab::printer(c.port)).get(request_for(c.port, c.path), {}).http_status, 200u);
    const std::vector<std::string> lines = trace_test::drain(diagnostic_trace(), token);
    diagnostic_trace().stop();
    EXPECT_EQ(lines.size(), c.records) << c.path << " on " << c.port << ": " << trace_test::joined(lines);
  }
}
