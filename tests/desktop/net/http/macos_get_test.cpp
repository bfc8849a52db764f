// Refusals of the bounded GET, checked on a private LAN where a real send
// would be counted: every refusal must come before anything leaves.
#include "desktop/net/http/macos_get.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "support/private_lan.h"

using tessaline::platform::PrusaLinkCancel;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

namespace {

// A request that passes every check when sent to private_lan::peer(). Each refusal case spoils one
// aspect of it, so the error can be put down to that change.
PrusaLinkHttpRequest valid_request(std::uint64_t deadline_ms) {
  PrusaLinkHttpRequest request;
  request.url = "http://10.213.0.2/api/v1/status";
  request.header_name = "X-Api-Key";
  request.header_value = "key";
  request.max_bytes = 65536;
  // An absolute time on the desktop::now_ms() clock, not a duration; callers add their own margin.
  request.deadline_ms = deadline_ms;
  // Asks for 50 bytes from offset 100, which makes 149 the last byte.
  request.range_offset = 100;
  request.range_length = 50;
  return request;
}

// Requires each other field to be at its default, so a request that failed early cannot pass on a
// half-filled response. The label tells apart the many cases that share these checks.
void expect_only_error(const PrusaLinkHttpResponse& response, PrusaLinkError error, const std::string& what) {
  EXPECT_EQ(response.error, error) << what;
  EXPECT_EQ(response.http_status, 0u) << what;
  EXPECT_TRUE(response.body.empty() && response.www_authenticate.empty() && response.content_type.empty() &&
              response.content_encoding.empty() && response.content_range.empty() && response.etag.empty() &&
              response.last_modified.empty())
      << what;
}

struct Refusal {
  std::string what;
  // Gets the endpoint as well as the request, since the address cases must change both together.
  std::function<void(PrusaLinkHttpRequest&, desktop::Endpoint&)> change;
};

std::vector<Refusal> refusals() {
  using Request = PrusaLinkHttpRequest;
  using Endpoint = desktop::Endpoint;
  return {
      {"another host", [](Request& r, Endpoint&) { r.url = "http://10.213.0.3/api/v1/status"; }},
      {"another port", [](Request& r, Endpoint&) { r.url = "http://10.213.0.2:8080/api/v1/status"; }},
      {"origin without slash", [](Request& r, Endpoint&) { r.url = "http://10.213.0.2"; }},
      {"origin as a host prefix", [](Request& r, Endpoint&) { r.url = "http://10.213.0.20/"; }},
      {"https", [](Request& r, Endpoint&) { r.url = "https://10.213.0.2/api"; }},
      {"URL of 2049 bytes", [](Request& r, Endpoint&) { r.url = "http://10.213.0.2/" + std::string(2049 - 18, 'a'); }},
      {"CR in URL", [](Request& r, Endpoint&) { r.url += "\rX: y"; }},
      {"LF in URL", [](Request& r, Endpoint&) { r.url += "\nX: y"; }},
      {"NUL in URL", [](Request& r, Endpoint&) { r.url += std::string(1, '\0') + "x"; }},
      {"max_bytes 1048577", [](Request& r, Endpoint&) { r.max_bytes = 1048577; }},
      {"header name in other case", [](Request& r, Endpoint&) { r.header_name = "x-api-key"; }},
      {"other header name", [](Request& r, Endpoint&) { r.header_name = "Cookie"; }},
      {"header name with a line", [](Request& r, Endpoint&) { r.header_name = "X-Api-Key: a\r\nHost"; }},
      {"CR in header value", [](Request& r, Endpoint&) { r.header_value = "key\rHost: evil"; }},
      {"LF in header value", [](Request& r, Endpoint&) { r.header_value = "key\nHost: evil"; }},
      {"NUL in header value", [](Request& r, Endpoint&) { r.header_value = std::string("key\0x", 5); }},
      {"range past 2^64", [](Request& r, Endpoint&) { r.range_offset = std::numeric_limits<std::uint64_t>::max(); }},
      {"this machine's own address", [](Request& r, Endpoint& e) {
         // Endpoint and URL change together here and in the next two cases. They still agree with
         // each other, so the refusal must come from the address and not from a mismatch.
         e.address = "10.213.0.1";
         r.url = "http://10.213.0.1/api";
       }},
      {"not on the LAN", [](Request& r, Endpoint& e) {
         // A private address, but outside the test LAN, so being private is not enough.
         e.address = "192.168.251.7";
         r.url = "http://192.168.251.7/api";
       }},
      {"loopback", [](Request& r, Endpoint& e) {
         e.address = "127.0.0.1";
         r.url = "http://127.0.0.1/api";
       }},
  };
}

}  // namespace

TEST(MacosGet, RefusesBadRequestsAndPassedDeadlinesBeforeSending) {
  const bool ran = private_lan::run([] {
    // One count taken before all refusals; a single packet from any of them breaks the comparison
    // at the end.
    const std::uint64_t sent_before = private_lan::packets_sent();
    for (const Refusal& refusal : refusals()) {
      // Two seconds ahead, so that a refused request reports InvalidRequest and not a passed
      // deadline.
      PrusaLinkHttpRequest request = valid_request(desktop::now_ms() + 2000);
      desktop::Endpoint endpoint = private_lan::peer();
      refusal.change(request, endpoint);
      expect_only_error(desktop::macos_get(endpoint, request, {}, {}), PrusaLinkError::InvalidRequest, refusal.what);
    }

    const PrusaLinkCancel never = [] { return false; };
    const PrusaLinkCancel at_once = [] { return true; };
    // A deadline equal to the current time already counts as reached.
    expect_only_error(desktop::macos_get(private_lan::peer(), valid_request(desktop::now_ms()), never, {}),
                      PrusaLinkError::TimedOut, "deadline reached");
    // Zero is a time long gone, not a way to ask for no deadline.
    expect_only_error(desktop::macos_get(private_lan::peer(), valid_request(0), {}, {}), PrusaLinkError::TimedOut,
                      "deadline long past");
    // The deadline is still two seconds off, so the cancel callback alone ends this one;
    // cancelling is reported as TimedOut too.
    expect_only_error(desktop::macos_get(private_lan::peer(), valid_request(desktop::now_ms() + 2000), at_once, {}),
                      PrusaLinkError::TimedOut, "cancelled at once");
    EXPECT_EQ(private_lan::packets_sent(), sent_before) << "a refused request must send nothing";

    // The counter does see a request that is let through (nobody answers on that LAN).
    const std::uint64_t started = desktop::now_ms();
    expect_only_error(desktop::macos_get(private_lan::peer(), valid_request(started + 300), never, {}),
                      PrusaLinkError::TimedOut, "unanswered");
    // The 300 ms deadline must end the wait by itself; the other 1200 ms are slack for a slow
    // machine.
    EXPECT_LT(desktop::now_ms() - started, 1500u);
    EXPECT_GT(private_lan::packets_sent(), sent_before);
  });
  // GTEST_SKIP returns from the function it stands in, so it belongs here in the test body and not
  // inside the lambda.
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

TEST(MacosGet, AcceptsTheLimitsThemselves) {
  const bool ran = private_lan::run([] {
    PrusaLinkHttpRequest request = valid_request(desktop::now_ms() + 100);
    // Exactly 2048 bytes: 18 fixed ones and 2030 letters.
    request.url = "http://10.213.0.2/" + std::string(2048 - 18, 'a');
    request.max_bytes = 1048576;
    request.header_name = "Authorization";
    // With a length of 50 the last byte is (2^64 - 1 - 49) + 49 = 2^64 - 1, the highest offset
    // that fits.
    request.range_offset = std::numeric_limits<std::uint64_t>::max() - 49;
    const std::uint64_t sent_before = private_lan::packets_sent();
    // TimedOut instead of InvalidRequest shows that the values passed the checks; the short
    // deadline of 100 ms keeps the wait brief.
    EXPECT_EQ(desktop::macos_get(private_lan::peer(), request, {}, {}).error, PrusaLinkError::TimedOut)
        << "sent, then unanswered";
    EXPECT_GT(private_lan::packets_sent(), sent_before);
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}
