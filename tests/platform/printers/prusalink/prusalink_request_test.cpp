// The PrusaLink client's authenticated GET: the API key header, the Digest
// exchange with its nonce counting and stale retry, and the response checks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/printers/prusalink/prusalink_client.h"
#include "support/prusalink_peer.h"

namespace {

using prusalink_test::authorization_fields;
using prusalink_test::digest_login;
using prusalink_test::DigestGate;
using prusalink_test::key_login;
using prusalink_test::printer_origin;
using prusalink_test::Reply;
using tessaline::platform::PrusaLinkClient;
using tessaline::platform::PrusaLinkCredentials;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

// An absolute time on the printer's clock, not a duration: the fixture starts that clock at 1000,
// so a call made at once has 9000 left.
constexpr std::uint64_t poll_deadline = 10000;

class PrusaLinkRequest : public ::testing::Test {
 protected:
  PrusaLinkRequest() {
    printer.now = 1000;
    printer.set("/api/version", Reply(200, R"({"api":"2.0.0"})"));
  }

  // The nonce callback reads cnonces when the client asks, so a test may change the list after the
  // client is made. Successive calls give cnonce-a, cnonce-b, cnonce-c and then cnonce-a again; an
  // empty list gives cnonce-0, which also keeps the modulo from dividing by zero.
  std::unique_ptr<PrusaLinkClient> client(PrusaLinkCredentials credentials) {
    auto made = std::make_unique<PrusaLinkClient>(
        printer, desktop::digest_md5, printer.clock(),
        [this] { return cnonces.empty() ? std::string("cnonce-0") : cnonces[cnonce_calls++ % cnonces.size()]; });
    EXPECT_TRUE(made->configure(printer_origin, std::move(credentials), 7, false));
    return made;
  }

  PrusaLinkHttpResponse get(PrusaLinkClient& c, const std::string& path = "/api/version") {
    return c.get(path, 16384, poll_deadline, {}, {}, 0);
  }

  scripted_http::Peer printer = prusalink_test::scripted_printer();
  // The gate a test installs follows later changes to nonce and password in this object, so tests
  // may set them after calling gate().
  DigestGate digest;
  std::vector<std::string> cnonces = {"cnonce-a", "cnonce-b", "cnonce-c"};
  std::size_t cnonce_calls = 0;
};

TEST_F(PrusaLinkRequest, DigestSessionPaysForTheChallengeOnceThenCountsNonces) {
  printer.gate = digest.gate();
  auto c = client(digest_login("maker", "lab pass 1"));

  const PrusaLinkHttpResponse first = get(*c);
  EXPECT_EQ(first.error, PrusaLinkError::None);
  EXPECT_EQ(first.http_status, 200u);
  ASSERT_EQ(printer.requests.size(), 2u) << "one unauthenticated request and the answer to its 401";
  EXPECT_TRUE(printer.requests[0].header_name.empty());
  EXPECT_TRUE(printer.requests[0].header_value.empty());
  EXPECT_EQ(printer.requests[1].header_name, "Authorization");
  // Indexing this map yields an empty string for an absent field, so a missing field fails its
  // comparison and does not throw.
  std::map<std::string, std::string> f = authorization_fields(printer.requests[1].header_value);
  EXPECT_EQ(f["username"], "maker");
  EXPECT_EQ(f["realm"], "Printer API");
  EXPECT_EQ(f["uri"], "/api/version");
  EXPECT_EQ(f["qop"], "auth");
  EXPECT_EQ(f["nc"], "00000001");
  EXPECT_EQ(f["cnonce"], "cnonce-a");
  EXPECT_EQ(f["algorithm"], "MD5");

  printer.requests.clear();
  // The 404 still uses up a nonce count: this request is sent with nc 2, so the one after it must
  // carry 3.
  EXPECT_EQ(get(*c, "/api/v1/status").http_status, 404u) << "statuses other than 401 are the caller's";
  EXPECT_EQ(get(*c).error, PrusaLinkError::None);
  ASSERT_EQ(printer.requests.size(), 2u) << "no further 401 round trips";
  EXPECT_EQ(authorization_fields(printer.requests[0].header_value)["nc"], "00000002");
  EXPECT_EQ(authorization_fields(printer.requests[1].header_value)["nc"], "00000003");
  EXPECT_EQ(authorization_fields(printer.requests[1].header_value)["cnonce"], "cnonce-a");
  EXPECT_EQ(digest.nonce_counts, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(PrusaLinkRequest, StaleNonceIsRenewedOncePerCall) {
  printer.gate = digest.gate();
  auto c = client(digest_login("maker", "lab pass 1"));
  ASSERT_EQ(get(*c).error, PrusaLinkError::None);
  printer.requests.clear();

  // The client still holds the previous nonce, so its next request goes out with that one, gets a
  // 401 naming nonce-2 and is sent again with an answer to the new challenge.
  digest.nonce = "nonce-2";
  EXPECT_EQ(get(*c).error, PrusaLinkError::None);
  ASSERT_EQ(printer.requests.size(), 2u);
  std::map<std::string, std::string> retry = authorization_fields(printer.requests[1].header_value);
  EXPECT_EQ(retry["nonce"], "nonce-2");
  EXPECT_EQ(retry["nc"], "00000001") << "a new nonce starts its count again";
  EXPECT_EQ(retry["cnonce"], "cnonce-b") << "and gets a new client nonce";

  // A printer whose nonce goes stale on every answer: one renewal, then refused.
  printer.requests.clear();
  int rotations = 0;
  // The hook changes the nonce during each request. The first request is refused for its old
  // nonce, and by the time the renewed answer is judged, the nonce it was built from has been
  // replaced too. The limit of one renewal is what ends the call.
  printer.during = [&](const std::string&) { digest.nonce = "nonce-r" + std::to_string(++rotations); };
  EXPECT_EQ(get(*c).error, PrusaLinkError::AuthRejected);
  EXPECT_EQ(printer.requests.size(), 2u);

  // The refusal dropped the challenge: the next call starts unauthenticated.
  printer.during = nullptr;
  printer.requests.clear();
  EXPECT_EQ(get(*c).error, PrusaLinkError::None);
  ASSERT_EQ(printer.requests.size(), 2u);
  EXPECT_TRUE(printer.requests[0].header_name.empty());
}

TEST_F(PrusaLinkRequest, WrongPasswordIsRejectedAfterOneAnswer) {
  printer.gate = digest.gate();
  // The gate expects a different password, so the answer is refused although its nonce is current.
  // Sending another answer with the same password could not succeed, so the call ends there.
  auto c = client(digest_login("maker", "not the password"));
  EXPECT_EQ(get(*c).error, PrusaLinkError::AuthRejected);
  EXPECT_EQ(printer.requests.size(), 2u);
  printer.requests.clear();
  EXPECT_EQ(get(*c).error, PrusaLinkError::AuthRejected);
  ASSERT_EQ(printer.requests.size(), 2u);
  EXPECT_TRUE(printer.requests[0].header_name.empty()) << "the refused challenge is not reused";
}

TEST_F(PrusaLinkRequest, ChallengesADigestClientCannotAnswer) {
  struct Case {
    const char* what;
    std::vector<std::string> challenges;
    std::uint32_t status;
    PrusaLinkError error;
    std::size_t requests;
  };
  // A 401 that offers no Digest, or Digest with auth-int alone, ends after one request. The 200
  // row is refused as well, since a Digest client takes no data from a printer that did not ask
  // for credentials. In the last row the client passes over Basic and answers Digest, but the
  // fixed reply is 401 again, which counts as a rejected login.
  const Case cases[] = {
      {"Basic only", {"Basic realm=\"Printer API\""}, 401, PrusaLinkError::DigestUnavailable, 1},
      {"no challenge", {}, 401, PrusaLinkError::DigestUnavailable, 1},
      {"auth-int only", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""}, 401,
       PrusaLinkError::DigestUnavailable, 1},
      {"data without asking for credentials", {}, 200, PrusaLinkError::DigestUnavailable, 1},
      {"Basic, then Digest", {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""}, 401,
       PrusaLinkError::AuthRejected, 2},
  };
  for (const Case& test : cases) {
    // A new peer and client per row keep a challenge learnt in one row from being reused in the
    // next.
    scripted_http::Peer scripted = prusalink_test::scripted_printer();
    Reply reply(test.status, "{}");
    reply.www_authenticate = test.challenges;
    scripted.set("/api/version", reply);
    PrusaLinkClient c(scripted, desktop::digest_md5, [] { return std::uint64_t{1000}; },
                      [] { return std::string("cn"); });
    ASSERT_TRUE(c.configure(printer_origin, digest_login("maker", "pw"), 7, false));
    EXPECT_EQ(get(c).error, test.error) << test.what;
    EXPECT_EQ(scripted.requests.size(), test.requests) << test.what;
  }
}

TEST_F(PrusaLinkRequest, AuthorizationThatCannotBeBuiltIsDigestUnavailable) {
  printer.gate = digest.gate();
  cnonces = {""};  // a failing nonce source
  auto c = client(digest_login("maker", "lab pass 1"));
  EXPECT_EQ(get(*c).error, PrusaLinkError::DigestUnavailable);
  // The one request is the unauthenticated one: the call is given up before an answer is sent,
  // rather than sending one with an empty client nonce.
  EXPECT_EQ(printer.requests.size(), 1u);
}

TEST_F(PrusaLinkRequest, ApiKeyTravelsOnlyInItsHeader) {
  const std::string key = "PLk3y-0123456789";
  printer.gate = prusalink_test::api_key_gate(key);
  auto c = client(key_login(key));
  EXPECT_EQ(get(*c).error, PrusaLinkError::None);
  EXPECT_EQ(get(*c, "/api/v1/status").http_status, 404u);
  for (const PrusaLinkHttpRequest& request : printer.requests) {
    EXPECT_EQ(request.header_name, "X-Api-Key");
    EXPECT_EQ(request.header_value, key);
    EXPECT_EQ(request.url.find(key), std::string::npos);
  }

  // A refused key is the caller's to judge: no Digest exchange for a key client.
  printer.requests.clear();
  printer.gate = prusalink_test::api_key_gate("another key");
  const PrusaLinkHttpResponse refused = get(*c);
  // No error means that a proper HTTP reply arrived, not that the printer accepted the request. A
  // caller with a key has to look at http_status as well.
  EXPECT_EQ(refused.error, PrusaLinkError::None);
  EXPECT_EQ(refused.http_status, 401u);
  EXPECT_EQ(printer.requests.size(), 1u);
}

TEST_F(PrusaLinkRequest, DigestPasswordNeverLeavesTheClient) {
  const std::string password = "S3cret-Pa55word";
  printer.gate = digest.gate();
  digest.password = password;
  auto c = client(digest_login("maker", password));
  ASSERT_EQ(get(*c).error, PrusaLinkError::None);
  for (const PrusaLinkHttpRequest& request : printer.requests) {
    EXPECT_EQ(request.url.find(password), std::string::npos);
    EXPECT_EQ(request.header_value.find(password), std::string::npos);
    EXPECT_EQ(request.header_value.find(password.substr(0, 6)), std::string::npos);
  }
}

TEST_F(PrusaLinkRequest, RepliesNoParserMaySee) {
  struct Case {
    const char* what;
    std::size_t body_bytes;
    std::size_t challenges;
    std::size_t challenge_bytes;
    const char* encoding;
    PrusaLinkError error;
  };
  // The limits are tested from both sides: 100 and 101 body bytes against a cap of 100, eight and
  // nine challenges, 8 * 256 = 2048 and 2049 bytes of challenge text. The nine challenges hold one
  // byte each, so their number alone is what gets refused.
  const Case cases[] = {
      {"at the cap", 100, 0, 0, "", PrusaLinkError::None},
      {"over the cap", 101, 0, 0, "", PrusaLinkError::BadResponse},
      {"eight challenges", 10, 8, 8 * 256, "", PrusaLinkError::None},
      {"nine challenges", 10, 9, 9, "", PrusaLinkError::BadResponse},
      {"challenge text over 2048 bytes", 10, 2, 2049, "", PrusaLinkError::BadResponse},
      {"identity encoding", 10, 0, 0, "identity", PrusaLinkError::None},
      {"gzip encoding", 10, 0, 0, "gzip", PrusaLinkError::BadResponse},
  };
  for (const Case& test : cases) {
    Reply reply(200, std::string(test.body_bytes, 'x'));
    for (std::size_t i = 0; i < test.challenges; ++i) {
      // Shares out the total evenly and gives the remainder to the first challenge: 2049 over two
      // makes 1025 and 1024. Rows with no challenges never reach the division.
      const std::size_t share = test.challenge_bytes / test.challenges + (i == 0 ? test.challenge_bytes % test.challenges : 0);
      reply.www_authenticate.push_back(std::string(share, 'c'));
    }
    reply.content_encoding = test.encoding;
    printer.set("/api/version", reply);
    // A key client, because a Digest client refuses a 200 that was not preceded by a 401, which
    // would hide the checks meant here.
    auto c = client(key_login("key"));
    EXPECT_EQ(c->get("/api/version", 100, poll_deadline, {}, {}, 0).error, test.error) << test.what;
  }
}

TEST_F(PrusaLinkRequest, CancelDeadlineAndTransportErrors) {
  auto c = client(key_login("key"));
  EXPECT_EQ(c->get("/api/version", 100, poll_deadline, [] { return true; }, {}, 0).error, PrusaLinkError::Cancelled);
  EXPECT_EQ(c->get("/api/version", 100, printer.now, {}, {}, 0).error, PrusaLinkError::TimedOut);
  EXPECT_TRUE(printer.requests.empty()) << "nothing sent once cancelled or late";

  bool cancel = false;
  // The callback reports false before the request goes out and true once it is under way, so the
  // client has to ask again afterwards.
  printer.during = [&](const std::string&) { cancel = true; };
  EXPECT_EQ(c->get("/api/version", 100, poll_deadline, [&] { return cancel; }, {}, 0).error, PrusaLinkError::Cancelled);
  printer.during = nullptr;

  // Each request now moves the clock on by 600. With a deadline 500 ahead the request may still
  // start, but its reply comes 100 too late.
  printer.ms_per_request = 600;
  EXPECT_EQ(c->get("/api/version", 100, printer.now + 500, {}, {}, 0).error, PrusaLinkError::TimedOut)
      << "a reply that arrives after the deadline";
  printer.ms_per_request = 0;

  printer.set("/api/version", Reply(0, "", PrusaLinkError::TransportFailed));
  EXPECT_EQ(get(*c).error, PrusaLinkError::TransportFailed);

  PrusaLinkClient unconfigured(printer, desktop::digest_md5, [] { return std::uint64_t{0}; },
                               [] { return std::string("cn"); });
  printer.requests.clear();
  EXPECT_EQ(get(unconfigured).error, PrusaLinkError::InvalidRequest);
  EXPECT_TRUE(printer.requests.empty());
}

TEST_F(PrusaLinkRequest, ReadRangeBoundsAndCap) {
  auto c = client(key_login("key"));
  struct Case {
    const char* path;
    std::uint64_t offset;
    std::uint32_t length;
  };
  // Lengths 0 and 32769 are refused, and so is a path without exactly one leading slash. The last
  // row ends one byte past the limit of 17179869184, which is 2 to the power of 34: limit - 99 +
  // 100.
  const Case refused[] = {
      {"/usb/a.bgcode", 0, 0},     {"/usb/a.bgcode", 0, 32769},        {"//usb/a.bgcode", 0, 100},
      {"usb/a.bgcode", 0, 100},    {"", 0, 100},                       {"/usb/a.bgcode", 17179869184 - 99, 100},
  };
  for (const Case& test : refused) {
    EXPECT_EQ(c->read_range(test.path, test.offset, test.length, poll_deadline, {}).error,
              PrusaLinkError::InvalidRequest)
        << test.path << " " << test.offset << "+" << test.length;
  }
  EXPECT_TRUE(printer.requests.empty());

  printer.set("/usb/a.bgcode", Reply(206, std::string(100, 'b')));
  EXPECT_EQ(c->read_range("/usb/a.bgcode", 17179869184 - 100, 100, poll_deadline, {}).http_status, 206u);
  // The scripted reply holds 100 bytes although 5000 were asked for. A short reply is not an error
  // here, so a caller must check the size.
  EXPECT_EQ(c->read_range("/usb/a.bgcode", 5, 5000, poll_deadline, {}).error, PrusaLinkError::None);
  ASSERT_EQ(printer.requests.size(), 2u);
  // The body cap is not simply the range length: 100 is raised to 4096, while 5000 stays 5000.
  EXPECT_EQ(printer.requests[0].max_bytes, 4096u);
  EXPECT_EQ(printer.requests[0].range_offset, std::optional<std::uint64_t>(17179869184 - 100));
  EXPECT_EQ(printer.requests[0].range_length, 100u);
  EXPECT_EQ(printer.requests[1].max_bytes, 5000u);
  EXPECT_EQ(printer.requests[1].url, printer_origin + "/usb/a.bgcode");
}

}  // namespace
