#include "app/cloud/cloud_status.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/cloud/cloud_account.h"

using app::CloudAccount;
using app::CloudStatus;

TEST(CloudStatus, SessionReplyAndStatusGiveTheStatusWord) {
  struct Case {
    long status;
    const char* body;
    const char* key;
  };
  const Case cases[] = {
      {200, R"({"authenticated":true,"email":"maker@lab.test","csrf_token":"t-1","extra":[1]})", "ready"},
      {200, R"({"authenticated":true,"email":" maker@lab.test ","csrf_token":"t-1"})", "ready"},
      {200, R"({"authenticated":false,"email":"maker@lab.test","csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":"true","email":"maker@lab.test","csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":true,"email":"   ","csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":true,"email":"\u00a0\u2003\n","csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":true,"email":"maker@lab.test","csrf_token":"\t\r\n"})", "sessionError"},
      {200, R"({"authenticated":true,"email":"maker@lab.test"})", "sessionError"},
      {200, R"({"authenticated":true,"csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":true,"email":7,"csrf_token":"t-1"})", "sessionError"},
      {200, R"({"authenticated":true,"email":"a@b","email":"c@d","csrf_token":"t-1"})", "sessionError"},
      {200, R"([{"authenticated":true,"email":"maker@lab.test","csrf_token":"t-1"}])", "sessionError"},
      {200, "<html>signed in</html>", "sessionError"},
      {200, "", "sessionError"},
      {401, R"({"authenticated":true,"email":"maker@lab.test","csrf_token":"t-1"})", "signFirst"},
      {403, "", "unconfirmed"},
      {302, "", "sessionError"},
      {500, "", "sessionError"},
      {201, R"({"authenticated":true,"email":"maker@lab.test","csrf_token":"t-1"})", "sessionError"},
  };
  for (const Case& c : cases) {
    const CloudStatus status = app::session_status(c.status, c.body);
    EXPECT_EQ(status.key, c.key) << c.status << " " << c.body;
    EXPECT_EQ(status.session.has_value(), status.key == "ready") << c.body;
  }
  const CloudStatus ready = app::session_status(200, cases[1].body);
  ASSERT_TRUE(ready.session);
  EXPECT_EQ(ready.session->email, " maker@lab.test ");  // as received, untrimmed
  EXPECT_EQ(ready.session->token, "t-1");
}

namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(CloudReceipt, AcceptedOnlyWhenItStatesThisArchive) {
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string digest = sha256_hex(zip);
  const std::string id = "0123456789abcdef0123456789ABCDEF";
  const auto reply = [&](const std::string& receipt_id, const std::string& state, const std::string& kind,
                         const std::string& size, const std::string& sha) {
    return R"({"receipt_id":")" + receipt_id + R"(","state":")" + state + R"(","kind":")" + kind +
           R"(","size":)" + size + R"(,"sha256":")" + sha + R"(","extra":null})";
  };
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  };
  const Case cases[] = {
      {"valid", reply(id, "completed", "scan", "22", digest), true},
      {"digest in capitals", reply(id, "completed", "scan", "22", upper(digest)), true},
      {"size written as 22.0", reply(id, "completed", "scan", "22.0", digest), true},
      {"state complete", reply(id, "complete", "scan", "22", digest), false},
      {"kind report", reply(id, "completed", "report", "22", digest), false},
      {"size 21", reply(id, "completed", "scan", "21", digest), false},
      {"size 22.5", reply(id, "completed", "scan", "22.5", digest), false},
      {"size as text", R"({"receipt_id":")" + id + R"(","state":"completed","kind":"scan","size":"22","sha256":")" +
                           digest + "\"}",
       false},
      {"31 digits", reply(id.substr(1), "completed", "scan", "22", digest), false},
      {"33 digits", reply(id + "0", "completed", "scan", "22", digest), false},
      {"not hexadecimal", reply(id.substr(1) + "g", "completed", "scan", "22", digest), false},
      {"digest of other bytes", reply(id, "completed", "scan", "22", sha256_hex(zip + "x")), false},
      {"no digest", R"({"receipt_id":")" + id + R"(","state":"completed","kind":"scan","size":22})", false},
      {"not JSON", "created", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> receipt = CloudAccount::receipt(c.reply, zip);
    EXPECT_EQ(receipt.has_value(), c.accepted) << c.name;
    if (receipt) {
      EXPECT_EQ(*receipt, id) << c.name;  // returned in the case it came in
    }
  }
}
