// What a GET takes in while it runs: header and body bytes up to their caps
// and not one byte more, and what the caller is left with when a cap, the
// consumer or the transfer itself ends it.
#include "desktop/net/http/http_transfer.h"

#include <gtest/gtest.h>

#include <string>

using desktop::HttpBodyConsumer;
using desktop::HttpTransfer;
using desktop::HttpTransferEnd;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpResponse;

namespace {

// With an empty consumer the transfer gathers body bytes in the response itself, where the tests
// can read them.
const HttpBodyConsumer no_consumer;

// A header line of exactly `bytes` bytes, line ending included.
std::string header_of(std::size_t bytes) { return "X-Filler: " + std::string(bytes - 12, 'a') + "\r\n"; }

}  // namespace

TEST(HttpTransfer, HeaderBytesStopAtTheirCap) {
  struct Case {
    const char* what;
    // Length of the second header line. It must be at least 12, because header_of subtracts the 10
    // bytes of "X-Filler: " and the 2 of the line ending from an unsigned number.
    std::size_t filler;
    bool taken;
  };
  // These 17 bytes count towards the cap too, so the filler gets the cap minus 17: the limit
  // covers all header lines together, not each one.
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const Case cases[] = {
      {"exactly the cap", desktop::max_http_header_bytes - status.size(), true},
      {"one byte over", desktop::max_http_header_bytes - status.size() + 1, false},
  };
  for (const Case& c : cases) {
    // A new transfer for each case, as the byte count carries on from line to line.
    HttpTransfer transfer(100, no_consumer);
    ASSERT_TRUE(transfer.take_header_line(status)) << c.what;
    EXPECT_EQ(transfer.take_header_line(header_of(c.filler)), c.taken) << c.what;
    if (!c.taken) {
      // A refused line ends the transfer as write_refused, the same end a consumer's stop
      // produces. The transfer has to remember that its cap was the cause to report BadResponse
      // here.
      const PrusaLinkHttpResponse response = transfer.finish(HttpTransferEnd::write_refused);
      EXPECT_EQ(response.error, PrusaLinkError::BadResponse) << c.what;
      EXPECT_EQ(response.http_status, 200u) << c.what << ": what arrived before is kept";
    }
  }
}

TEST(HttpTransfer, BodyStopsAtTheRequestsCapAndIsDroppedThen) {
  HttpTransfer at_cap(10, no_consumer);
  ASSERT_TRUE(at_cap.take_header_line("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(at_cap.take_header_line("Content-Type: application/json\r\n"));
  EXPECT_TRUE(at_cap.take_body("12345"));
  // 5 + 5 bytes reach the cap of 10 exactly, which is still allowed.
  EXPECT_TRUE(at_cap.take_body("67890"));
  const PrusaLinkHttpResponse whole = at_cap.finish(HttpTransferEnd::complete);
  EXPECT_EQ(whole.error, PrusaLinkError::None);
  EXPECT_EQ(whole.body, "1234567890");

  HttpTransfer over(10, no_consumer);
  ASSERT_TRUE(over.take_header_line("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(over.take_header_line("Content-Type: application/json\r\n"));
  EXPECT_TRUE(over.take_body("12345"));
  // 5 + 6 would make 11, so the whole chunk is refused; none of it is taken to fill up the
  // remaining 5 bytes.
  EXPECT_FALSE(over.take_body("678901"));
  const PrusaLinkHttpResponse refused = over.finish(HttpTransferEnd::write_refused);
  EXPECT_EQ(refused.error, PrusaLinkError::BadResponse);
  // The five bytes accepted earlier go as well, so a caller never mistakes a cut body for a
  // complete one, while status and type stay readable.
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.http_status, 200u);
  EXPECT_EQ(refused.content_type, "application/json");
}

TEST(HttpTransfer, ConsumerSeesTheHeadersAndMayStopWithoutError) {
  std::string seen;
  // Checks the content type at the moment the chunk arrives, which shows that headers are already
  // applied when the consumer runs. Returning false asks for the transfer to stop.
  const HttpBodyConsumer first_chunk_only = [&](const PrusaLinkHttpResponse& so_far, std::string_view chunk) {
    EXPECT_EQ(so_far.content_type, "video/x-flv");
    seen.append(chunk);
    return false;
  };
  // The cap of 1000 is far above the 4 bytes sent, so only the consumer can be the reason for the
  // refusal below.
  HttpTransfer transfer(1000, first_chunk_only);
  ASSERT_TRUE(transfer.take_header_line("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(transfer.take_header_line("Content-Type: video/x-flv\r\n"));
  EXPECT_FALSE(transfer.take_body("FLV\x01"));
  const PrusaLinkHttpResponse response = transfer.finish(HttpTransferEnd::write_refused);
  // Ends with write_refused just like a broken cap, yet it is no error, because the consumer chose
  // to stop.
  EXPECT_EQ(response.error, PrusaLinkError::None);
  // Bytes handed to a consumer are not stored in the response as well; they exist in seen alone.
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(seen, "FLV\x01");
}

TEST(HttpTransfer, TransferFailuresKeepTheHeadersButNoBody) {
  struct Case {
    HttpTransferEnd end;
    PrusaLinkError error;
  };
  for (const Case c : {Case{HttpTransferEnd::timed_out, PrusaLinkError::TimedOut},
                       Case{HttpTransferEnd::failed, PrusaLinkError::TransportFailed}}) {
    HttpTransfer transfer(100, no_consumer);
    ASSERT_TRUE(transfer.take_header_line("HTTP/1.1 401 Unauthorized\r\n"));
    ASSERT_TRUE(transfer.take_header_line("WWW-Authenticate: Digest realm=\"x\"\r\n"));
    // Seven bytes are well within the cap and are accepted, so it is finish that has to discard
    // them once the end is known to be a failure.
    ASSERT_TRUE(transfer.take_body("partial"));
    const PrusaLinkHttpResponse response = transfer.finish(c.end);
    EXPECT_EQ(response.error, c.error);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.http_status, 401u);
    // The challenge survives the failure along with the 401, so a caller can still read what the
    // server asked for.
    EXPECT_EQ(response.www_authenticate.size(), 1u);
  }
}
