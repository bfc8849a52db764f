/*
 * Checks how a server is recognised as PrusaLink from replies already in hand, without any
 * network. prusalink_discovery_identity takes the reply to the version request, optionally the
 * index page, and a flag for an advertisement that named PrusaLink. An open version reply can
 * settle the matter alone; a 401 needs a Digest challenge backed either by the flag or by the
 * "Printer API" realm together with a page that has the expected markers. The helpers build such
 * replies, compressed where a test needs it.
 */
#include "platform/printers/prusalink/prusalink_parsers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

using namespace tessaline::platform;

namespace {

const std::string index_page =
    "<!DOCTYPE html><html><head><title>PrusaLink</title></head><body>"
    "<a href=\"/#dashboard\" class=\"brand-logo\">logo</a><div id=\"telemetry-wrapper\"></div>"
    "</body></html>";

std::string gzip(const std::string& text) {
  z_stream z{};
  // Window bits of 31 mean the largest window (15) plus 16, which makes zlib write a gzip header
  // and trailer instead of its own format.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer has to hold the whole result, because deflate is called once with Z_FINISH and
  // reports Z_STREAM_END only if everything fitted.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  // zlib declares its input pointer without const by default; deflate only reads through it, so
  // casting const away does not alter the text.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes. Left in place they would count as data after the end of the
  // stream, which the index page test expects to be refused.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

PrusaLinkHttpResponse response(std::uint32_t status, std::string body = {}, std::string encoding = {}) {
  PrusaLinkHttpResponse r;
  r.http_status = status;
  r.body = std::move(body);
  r.content_encoding = std::move(encoding);
  return r;
}

PrusaLinkHttpResponse challenged(std::vector<std::string> challenges) {
  PrusaLinkHttpResponse r = response(401, "Unauthorized");
  r.www_authenticate = std::move(challenges);
  return r;
}

const std::string printer_api = R"(Digest realm="Printer API", nonce="0a1b2c3d", qop="auth")";
const std::string other_realm = R"(Digest realm="Admin", nonce="0a1b2c3d")";

}  // namespace

TEST(PrusaLinkRecognition, OpenVersionReply) {
  const std::string body = R"({"text":"PrusaLink 0.7.2","api":"2.0.0","server":"2.1.2"})";
  EXPECT_TRUE(prusalink_discovery_identity(response(200, body), nullptr, false));
  EXPECT_TRUE(prusalink_discovery_identity(response(200, body, "identity"), nullptr, false));
  // The same body is refused once compressed: gzip is accepted for the index page but not for the
  // version reply.
  EXPECT_FALSE(prusalink_discovery_identity(response(200, gzip(body), "gzip"), nullptr, false));
  EXPECT_FALSE(prusalink_discovery_identity(
      response(200, R"({"text":"OctoPrint 1.9.3","api":"0.1","server":"1.9.3"})"), nullptr, true));
  EXPECT_FALSE(prusalink_discovery_identity(response(404, body), nullptr, true));

  PrusaLinkHttpResponse failed = response(200, body);
  // A recorded transport error outweighs a status of 200 and a body that would otherwise match.
  failed.error = PrusaLinkError::TimedOut;
  EXPECT_FALSE(prusalink_discovery_identity(failed, nullptr, false));
}

TEST(PrusaLinkRecognition, DigestChallengeWithHint) {
  // With the hint any realm will do, and the Digest challenge need not be the first in the list.
  EXPECT_TRUE(prusalink_discovery_identity(challenged({"Basic realm=\"x\"", other_realm}), nullptr, true));
  EXPECT_FALSE(prusalink_discovery_identity(challenged({other_realm}), nullptr, false));
  EXPECT_FALSE(prusalink_discovery_identity(challenged({printer_api}), nullptr, false));  // needs the page
  // The right realm under the Basic scheme does not count, even with the hint.
  EXPECT_FALSE(prusalink_discovery_identity(challenged({"Basic realm=\"Printer API\""}), nullptr, true));
  EXPECT_FALSE(prusalink_discovery_identity(challenged({}), nullptr, true));

  // Nine challenges are one too many; dropping one leaves eight, which pass.
  std::vector<std::string> nine(9, printer_api);
  EXPECT_FALSE(prusalink_discovery_identity(challenged(nine), nullptr, true));
  nine.pop_back();
  EXPECT_TRUE(prusalink_discovery_identity(challenged(nine), nullptr, true));
  // One oversized value spoils the whole reply, wherever it stands.
  const std::string huge = printer_api + ", x=\"" + std::string(2048, 'v') + "\"";
  EXPECT_FALSE(prusalink_discovery_identity(challenged({printer_api, huge}), nullptr, true));

  PrusaLinkHttpResponse forbidden = challenged({printer_api});
  // The challenge is unchanged, so the refusal comes from the status: only 401 counts here.
  forbidden.http_status = 403;
  EXPECT_FALSE(prusalink_discovery_identity(forbidden, nullptr, true));
}

TEST(PrusaLinkRecognition, IndexPagePlainOrGzip) {
  // The matching realm stands second, so the whole list has to be searched.
  const PrusaLinkHttpResponse version = challenged({other_realm, printer_api});
  const auto index = [&](PrusaLinkHttpResponse page) {
    return prusalink_discovery_identity(version, &page, false);
  };
  EXPECT_TRUE(index(response(200, index_page)));
  EXPECT_TRUE(index(response(200, gzip(index_page), "gzip")));

  std::string missing = index_page;
  // Removes the five characters id="t and so breaks one marker. The title and the logo link are
  // still there, which shows that two out of three are not enough.
  missing.erase(missing.find("id=\"telemetry-wrapper\""), 5);
  EXPECT_FALSE(index(response(200, missing)));
  EXPECT_FALSE(index(response(200, gzip(missing), "gzip")));

  const std::string packed = gzip(index_page);
  EXPECT_FALSE(index(response(200, packed.substr(0, packed.size() / 2), "gzip")));
  EXPECT_FALSE(index(response(200, packed.substr(0, packed.size() - 1), "gzip")));  // trailer cut
  // Nothing may follow the compressed stream, not even a second complete gzip stream, although the
  // format itself allows several in a row.
  EXPECT_FALSE(index(response(200, packed + "x", "gzip")));
  EXPECT_FALSE(index(response(200, packed + packed, "gzip")));
  // The label has to fit the bytes: plain text marked gzip fails, as does gzip under another name.
  // The name is compared with its case, so "GZIP" is not accepted.
  EXPECT_FALSE(index(response(200, index_page, "gzip")));
  EXPECT_FALSE(index(response(200, packed, "br")));
  EXPECT_FALSE(index(response(200, packed, "GZIP")));
  EXPECT_FALSE(index(response(404, index_page)));
  // All markers are present here, but the padding takes the body over 65536 bytes.
  EXPECT_FALSE(index(response(200, index_page + std::string(65536, ' '))));

  PrusaLinkHttpResponse failed = response(200, index_page);
  failed.error = PrusaLinkError::BadResponse;
  EXPECT_FALSE(index(failed));

  // Another realm alone never lets the page decide.
  PrusaLinkHttpResponse page = response(200, index_page);
  EXPECT_FALSE(prusalink_discovery_identity(challenged({other_realm}), &page, false));
}

TEST(PrusaLinkRecognition, InflatedPageIsBounded) {
  const PrusaLinkHttpResponse version = challenged({printer_api});
  // The markers sit at the end of a page that inflates to exactly the limit, then one byte over.
  std::string page = std::string(262144 - index_page.size(), ' ') + index_page;
  PrusaLinkHttpResponse index = response(200, gzip(page), "gzip");
  // Runs of spaces compress so well that the body stays under the limit on received bytes. Without
  // this check a refusal below could come from that limit instead of the inflated size.
  ASSERT_LE(index.body.size(), 65536u);
  EXPECT_TRUE(prusalink_discovery_identity(version, &index, false));
  // One more space in front makes 262145 bytes, so the page is refused although its markers are
  // intact.
  index = response(200, gzip(" " + page), "gzip");
  EXPECT_FALSE(prusalink_discovery_identity(version, &index, false));
}
