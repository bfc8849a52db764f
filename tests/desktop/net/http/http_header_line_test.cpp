/*
 * Feeds raw header lines one at a time into a single response through apply_header_line and checks
 * what has accumulated. Order matters: a new status line wipes what earlier lines stored, a
 * repeated header replaces its value, and challenges pile up in a list. Lines that cannot be used
 * leave the response as it was, so many cases first store a good value and then look for it again.
 */
#include "desktop/net/http/http_header_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using desktop::apply_header_line;
using tessaline::platform::PrusaLinkHttpResponse;

namespace {

// Starts from a default response, so a field no line sets stays at status 0 or an empty string.
PrusaLinkHttpResponse read_lines(const std::vector<std::string>& lines) {
  PrusaLinkHttpResponse response;
  for (const std::string& line : lines) apply_header_line(response, line);
  return response;
}

}  // namespace

TEST(HttpHeaderLine, FinalStatusLineForgetsTheInterimResponse) {
  const PrusaLinkHttpResponse response = read_lines({
      "HTTP/1.1 100 Continue\r\n",
      "Content-Type: text/plain\r\n",
      "WWW-Authenticate: Basic realm=\"interim\"\r\n",
      "\r\n",
      "HTTP/1.1 200 OK\r\n",
      "ETag: \"abc\"\r\n",
      "\r\n",
  });
  EXPECT_EQ(response.http_status, 200u);
  // The interim 100 block had set text/plain; the second status line must clear it, since the 200
  // block sends no type of its own.
  EXPECT_EQ(response.content_type, "");
  EXPECT_TRUE(response.www_authenticate.empty());
  EXPECT_EQ(response.etag, "\"abc\"");
}

TEST(HttpHeaderLine, StatusLinesWithoutANumberAreIgnored) {
  // The 404 comes first so that an unreadable status line is seen to leave it alone instead of
  // resetting it to 0.
  EXPECT_EQ(read_lines({"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 abc\r\n"}).http_status, 404u);
  EXPECT_EQ(read_lines({"HTTP/1.1 404\r\n", "HTTP/1.1\r\n"}).http_status, 404u);
  EXPECT_EQ(read_lines({"HTTP/2 204\r\n"}).http_status, 204u);
  // Cut to 32 bits the number would read as 1215752191, so it has to be refused while parsing.
  EXPECT_EQ(read_lines({"HTTP/1.1 99999999999 Huge\r\n"}).http_status, 0u) << "does not fit 32 bits";
  EXPECT_EQ(read_lines({"HTTP/\r\n"}).http_status, 0u);
}

TEST(HttpHeaderLine, KeepsNamedHeadersTrimmedWhateverTheirCase) {
  const PrusaLinkHttpResponse response = read_lines({
      "HTTP/1.1 206 Partial Content\r\n",
      "CONTENT-TYPE: \t application/json \t\r\n",
      "content-range: bytes 100-149/1000\r\n",
      "Content-Encoding:identity\r\n",
      "Etag: W/\"v1\"\r\n",
      "last-MODIFIED: Tue, 02 Jan 2024 10:00:00 GMT\r\n",
      "X-Other: ignored\r\n",
      "no colon at all\r\n",
      "Content-Encoding: gzip\r\n",
  });
  EXPECT_EQ(response.http_status, 206u);
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(response.content_range, "bytes 100-149/1000");
  EXPECT_EQ(response.content_encoding, "gzip") << "a repeated header replaces the earlier value";
  EXPECT_EQ(response.etag, "W/\"v1\"");
  // The value holds colons itself, so only the first colon on the line may split name from value.
  EXPECT_EQ(response.last_modified, "Tue, 02 Jan 2024 10:00:00 GMT");
  EXPECT_TRUE(response.body.empty());
}

TEST(HttpHeaderLine, DropsUnprintableOrOverlongValues) {
  const std::string longest(desktop::max_header_value_bytes, 'a');
  EXPECT_EQ(read_lines({"Content-Type: " + longest + "\r\n"}).content_type, longest);
  // The limit counts the value alone, without name or line ending, and one byte more drops the
  // value whole instead of shortening it.
  EXPECT_EQ(read_lines({"Content-Type: " + longest + "b\r\n"}).content_type, "");
  // DEL, a byte above ASCII and a tab inside the value are each refused, though tabs at the edges
  // are merely trimmed.
  for (const char* value : {"text/\x7F", "text/\x80html", "text/\thtml"}) {
    PrusaLinkHttpResponse response = read_lines({"Content-Type: kept\r\n"});
    apply_header_line(response, std::string("Content-Type: ") + value + "\r\n");
    EXPECT_EQ(response.content_type, "kept") << value;
  }
  PrusaLinkHttpResponse response;
  // The explicit length of 13 carries the NUL and the line ending along; built from the bare
  // literal, the string would end after the letter a.
  apply_header_line(response, std::string("ETag: \"a\0b\"\r\n", 13));
  EXPECT_EQ(response.etag, "") << "an embedded NUL is unprintable";
}

TEST(HttpHeaderLine, KeepsTheFirstEightChallengesInOrder) {
  std::vector<std::string> lines{"HTTP/1.1 401 Unauthorized\r\n"};
  // Ten challenges, r0 to r9, go in; r8 and r9 must be dropped without pushing out the earlier
  // ones.
  for (int i = 0; i < 10; ++i) lines.push_back("WWW-Authenticate: Digest realm=\"r" + std::to_string(i) + "\"\r\n");
  const PrusaLinkHttpResponse response = read_lines(lines);
  ASSERT_EQ(response.www_authenticate.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(response.www_authenticate[i], "Digest realm=\"r" + std::to_string(i) + "\"");
  }
}
