/*
 * Exercises the client side of HTTP Digest login: a challenge header is parsed into a struct, and
 * that struct plus credentials, request path, client nonce and counter is turned into an
 * Authorization header. Some tests build the struct by hand to pin exact hashes, others feed the
 * parser's result straight into the builder so that both halves must agree on quoting. Limits are
 * mostly tested in pairs, the largest accepted size next to the first refused one. The last test
 * covers the separate check on stored credentials.
 */
#include "platform/printers/prusalink/prusalink_digest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "desktop/crypto/digest_md5.h"
#include "platform/http/prusalink_credential.h"

using namespace tessaline::platform;

namespace {

// The header builder gets its hash function from the caller, so the fixed responses below depend
// on this one being real MD5.
const PrusaLinkMd5Hook md5_hook = desktop::digest_md5;

// Returns a header with exactly count parameters: realm and nonce are the first two, and the loop
// adds count - 2 fillers with distinct names, because a repeated name would be refused for another
// reason.
std::string params(int count) {
  std::string s = "Digest realm=\"r\", nonce=\"n\"";
  for (int i = 2; i < count; ++i) s += ", p" + std::to_string(i) + "=x";
  return s;
}

// The realm, nonce and login are those of the well-known RFC 2617 example, so the expected hash
// for qop=auth can be checked independently of this code.
PrusaLinkDigestChallenge mufasa(bool qop, bool sess) {
  PrusaLinkDigestChallenge c;
  c.realm = "testrealm@host.com";
  c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  c.qop_auth = qop;
  c.md5_sess = sess;
  return c;
}

}  // namespace

TEST(PrusaLinkDigestChallenge, AcceptedForms) {
  auto c = parse_prusalink_digest("digest realm=\"Printer API\", nonce=abc123");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->realm, "Printer API");
  EXPECT_EQ(c->nonce, "abc123");
  EXPECT_FALSE(c->qop_auth || c->md5_sess || c->stale || c->has_opaque);

  c = parse_prusalink_digest(
      "  Digest\trealm = \"a \\\"b\\\\\" ,NONCE=\"n\",opaque=\"\", algorithm=MD5-SESS, "
      "qop=\"auth-int, AUTH\", stale=TRUE, charset=UTF-8, userhash=false, domain=\"/\"  ");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->realm, "a \"b\\");
  EXPECT_TRUE(c->has_opaque);
  EXPECT_EQ(c->opaque, "");
  EXPECT_TRUE(c->md5_sess);
  EXPECT_TRUE(c->qop_auth);
  EXPECT_TRUE(c->stale);

  EXPECT_TRUE(parse_prusalink_digest(params(16)));
}

TEST(PrusaLinkDigestChallenge, RefusedForms) {
  const std::string long_value(513, 'v');
  // The base text has 23 bytes and each added parameter costs 7 bytes besides its value, so 23 + 3
  // * 507 + 504 = 2048, the longest header accepted.
  std::string longest_header = "Digest realm=r, nonce=n";
  for (int i = 1; i <= 4; ++i) {
    longest_header += ", x" + std::to_string(i) + "=\"" + std::string(i < 4 ? 500 : 497, 'v') + "\"";
  }
  ASSERT_EQ(longest_header.size(), 2048u);
  EXPECT_TRUE(parse_prusalink_digest(longest_header));
  EXPECT_TRUE(parse_prusalink_digest("Digest realm=r, nonce=\"" + std::string(512, 'n') + "\""));
  // Each entry departs from a good header in one way: a missing or empty required value, broken
  // syntax, a name repeated in another case, a second challenge, an unsupported option or a size
  // one past its limit. The entry ending in a blank fails for its 2049 bytes, since trailing
  // blanks are otherwise accepted.
  const std::string refused[] = {
      "Digest",
      "Digest    ",
      "Digest realm=r",
      "Digest nonce=n",
      "Basic realm=r, nonce=n",
      "Digest realm=r, nonce=n,",
      "Digest realm=r nonce=n",
      "Digest realm=r, Realm=s, nonce=n",
      "Digest realm=r, nonce=n, Basic realm=x",
      "Digest realm=\"\", nonce=n",
      "Digest realm=\"a\tb\", nonce=n",
      "Digest realm=r, nonce=n\r\n",
      "Digest realm=r, nonce=",
      "Digest realm=r, nonce=\"open",
      "Digest realm=r, nonce=\"ends\\",
      "Digest realm=r, nonce=n, =x",
      "Digest realm=r, nonce=n, qop=auth-int",
      "Digest realm=r, nonce=n, algorithm=SHA-256",
      "Digest realm=r, nonce=n, stale=maybe",
      "Digest realm=r, nonce=n, charset=latin1",
      "Digest realm=r, nonce=n, userhash=true",
      "Digest realm=r, nonce=\"" + long_value + "\"",
      "Digest realm=r, nonce=n, x=" + long_value,
      params(17),
      longest_header + " ",
      "",
  };
  for (const std::string& h : refused) EXPECT_FALSE(parse_prusalink_digest(h)) << h;
}

TEST(PrusaLinkDigestAuthorization, KnownResponses) {
  PrusaLinkDigestChallenge c = mufasa(true, false);
  c.has_opaque = true;
  c.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  // A refusal becomes an empty string here, so it shows up as a readable mismatch instead of a
  // read from an empty optional.
  EXPECT_EQ(prusalink_digest_authorization(c, "Mufasa", "Circle Of Life", "/dir/index.html",
                                           "0a4f113b", 1, md5_hook)
                .value_or(""),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\"");

  // Without qop the client nonce and counter take no part in the hash and are left out of the
  // header, so an empty nonce and a zero counter are accepted here but not when qop is in use.
  EXPECT_EQ(prusalink_digest_authorization(mufasa(false, false), "Mufasa", "Circle Of Life",
                                           "/dir/index.html", "", 0, md5_hook)
                .value_or(""),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=MD5");

  // MD5-sess mixes the client nonce into the session key, so the header must carry cnonce even
  // though no qop is sent; the server could not repeat the hash without it.
  const auto sess = prusalink_digest_authorization(mufasa(false, true), "Mufasa", "Circle Of Life",
                                                   "/dir/index.html", "0a4f113b", 1, md5_hook);
  ASSERT_TRUE(sess);
  EXPECT_NE(sess->find("response=\"4726bc10c33fa6cb357eb27807b1cce8\", algorithm=MD5-sess"),
            std::string::npos);
  EXPECT_EQ(sess->find("qop"), std::string::npos);
  EXPECT_NE(sess->find(", cnonce=\"0a4f113b\""), std::string::npos);

  // The counter is written as eight lower-case hex digits, so 255 becomes 000000ff. The same text
  // goes into the hash, which is why its form matters.
  const auto both = prusalink_digest_authorization(mufasa(true, true), "Mufasa", "Circle Of Life",
                                                   "/dir/index.html", "0a4f113b", 255, md5_hook);
  ASSERT_TRUE(both);
  EXPECT_NE(both->find("response=\"4d2a0fc0be698084360f243afa15ced6\""), std::string::npos);
  EXPECT_NE(both->find(", qop=auth, nc=000000ff, cnonce="), std::string::npos);
}

// Whatever opaque the challenge carried goes back unchanged, an empty one
// included (a server that sent opaque="" checks for it); none when absent.
TEST(PrusaLinkDigestAuthorization, EchoesTheOpaqueAsReceived) {
  struct Case {
    const char* challenge_opaque;  // appended to the challenge
    const char* answered;          // expected between algorithm and qop
  };
  // The unquoted opaque comes back quoted, and the one with escaped quotes comes back escaped
  // again, so the value is the same although its spelling may differ.
  const Case cases[] = {
      {"", ""},
      {R"(, opaque="")", R"(, opaque="")"},
      {R"(, opaque="5ccc069c403ebaf9f0171e9517f40e41")", R"(, opaque="5ccc069c403ebaf9f0171e9517f40e41")"},
      {R"(, opaque=5ccc069c)", R"(, opaque="5ccc069c")"},
      {R"(, opaque="say \"hi\"")", R"(, opaque="say \"hi\"")"},
  };
  for (const Case& c : cases) {
    const auto challenge = parse_prusalink_digest(
        std::string(R"(Digest realm="testrealm@host.com", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")") +
        c.challenge_opaque);
    ASSERT_TRUE(challenge) << c.challenge_opaque;
    // The response hash is the same in each case because opaque is echoed but never hashed.
    EXPECT_EQ(prusalink_digest_authorization(*challenge, "Mufasa", "Circle Of Life", "/dir/index.html",
                                             "0a4f113b", 1, md5_hook)
                  .value_or(""),
              std::string(R"(Digest username="Mufasa", realm="testrealm@host.com", )"
                          R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", )"
                          R"(response="6629fae49393a05397450978507c4ef1", algorithm=MD5)") +
                  c.answered + R"(, qop=auth, nc=00000001, cnonce="0a4f113b")")
        << c.challenge_opaque;
  }
}

TEST(PrusaLinkDigestAuthorization, QuotesWhatTheChallengeCarried) {
  const auto c = parse_prusalink_digest(R"(Digest realm="say \"hi\"", nonce=n)");
  ASSERT_TRUE(c);
  const auto header = prusalink_digest_authorization(*c, "a\\b", "pw", "/api", "", 0, md5_hook);
  ASSERT_TRUE(header);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser removed the realm's escapes and the builder must put them back; the backslash in the
  // user name is escaped likewise.
  EXPECT_EQ(header->rfind(R"(Digest username="a\\b", realm="say \"hi\"", nonce="n", uri="/api",)", 0),
            0u);
}

TEST(PrusaLinkDigestAuthorization, RefusesBadInputsAndBadHooks) {
  const PrusaLinkDigestChallenge qop = mufasa(true, false);
  // Holds the challenge and password fixed so that each call below varies one input. Temporary
  // strings passed as views live until the end of the full expression, which covers the call.
  const auto build = [&](std::string_view user, std::string_view uri, std::string_view cnonce,
                         std::uint32_t nc, const PrusaLinkMd5Hook& md5) {
    return prusalink_digest_authorization(qop, user, "pw", uri, cnonce, nc, md5);
  };
  EXPECT_TRUE(build("u", "/ok?x=1", "c", 1, md5_hook));
  // The path must start with a single slash, as //host/x could be read as naming another host.
  // Blanks, line breaks, fragments and backslashes are refused too.
  for (const char* uri : {"//host/x", "/a b", "/a#b", "/a\\b", "relative", "", "/a\nb"}) {
    EXPECT_FALSE(build("u", uri, "c", 1, md5_hook)) << uri;
  }
  EXPECT_FALSE(build("u", "/" + std::string(512, 'a'), "c", 1, md5_hook));
  EXPECT_FALSE(build("", "/", "c", 1, md5_hook));
  EXPECT_FALSE(build(std::string(65, 'u'), "/", "c", 1, md5_hook));
  // A line break in the user name would otherwise start a new header line in the request.
  EXPECT_FALSE(build("u\r\nX: y", "/", "c", 1, md5_hook));
  EXPECT_FALSE(build("u", "/", "", 1, md5_hook));
  EXPECT_FALSE(build("u", "/", std::string(65, 'c'), 1, md5_hook));
  EXPECT_FALSE(build("u", "/", "c", 0, md5_hook));
  EXPECT_FALSE(build("u", "/", "c", 1, nullptr));
  EXPECT_FALSE(build("u", "/", "c", 1, [](std::string_view) { return std::string(); }));
  // A digest in upper-case hex is refused, not converted, because the digest text is itself hashed
  // again and its case would change the response. The cast to unsigned char is needed since
  // toupper is undefined for negative values.
  EXPECT_FALSE(build("u", "/", "c", 1, [](std::string_view t) {
    std::string d = desktop::digest_md5(t);
    for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return d;
  }));
  EXPECT_FALSE(prusalink_digest_authorization(qop, "u", std::string(129, 'p'), "/", "c", 1, md5_hook));
}

// The second argument is the largest length in bytes. Bytes from 0x80 up pass even when they are
// not valid UTF-8, while control characters, 0x7f and empty text do not.
TEST(PrusaLinkCredential, Bounds) {
  EXPECT_TRUE(prusalink_credential_valid("k", 1));
  EXPECT_TRUE(prusalink_credential_valid("h\xc3\xa9llo\xff", 16));
  EXPECT_FALSE(prusalink_credential_valid("", 16));
  EXPECT_FALSE(prusalink_credential_valid("ab", 1));
  EXPECT_FALSE(prusalink_credential_valid("a\tb", 16));
  EXPECT_FALSE(prusalink_credential_valid("a\x7f", 16));
}
