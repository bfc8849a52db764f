// CloudAccount's requests and judgements against a scripted transport; the
// same account over libcurl against a fake cloud is the cloud lab test.
#include "app/cloud/cloud_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "app/cloud/curl_cloud_transport.h"
#include "app/cloud/report_upload.h"
#include "app/support/app_fakes.h"
#include "app/support/manual_queue.h"

using app::CloudAccount;
using app::CloudFetch;
using app::CloudResponse;
using app_test::answered;
using namespace std::chrono_literals;

namespace {

struct Account {
  std::shared_ptr<app_test::ManualQueue> queue = std::make_shared<app_test::ManualQueue>();
  std::shared_ptr<app_test::FakeCookieStore> store = std::make_shared<app_test::FakeCookieStore>(queue);
  std::shared_ptr<app_test::ScriptedTransport> transport = std::make_shared<app_test::ScriptedTransport>(queue);
  std::shared_ptr<CloudAccount> account =
      CloudAccount::create({"https://cloud.lab.test/", "cloud.lab.test"}, store, transport);

  std::optional<CloudAccount::Status> verify() {
    std::optional<CloudAccount::Status> status;
    account->verify([&](CloudAccount::Status answer) { status = std::move(answer); });
    queue->run_until([&] { return status.has_value(); }, 2s);
    return status;
  }
  std::optional<std::optional<std::string>> upload(const std::string& zip) {
    std::optional<std::optional<std::string>> result;
    account->upload(std::make_shared<const std::string>(zip), "tessaline-desktop-x-part-1.zip",
                    CloudAccount::Session("maker@lab.test", "lab-token-1"),
                    [&](std::optional<std::string> receipt) { result = std::move(receipt); });
    queue->run_until([&] { return result.has_value(); }, 2s);
    return result;
  }
};

}  // namespace

TEST(CloudAccountVerify, NoCookieMeansSignFirstWithoutAnyRequest) {
  Account lab;
  lab.store->cookies = {app_test::session_cookie("abc", "other.lab.test")};
  const auto status = lab.verify();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->key, "signFirst");
  EXPECT_FALSE(status->session);
  EXPECT_EQ(lab.store->reads, 1);
  EXPECT_TRUE(lab.transport->sent.empty());
}

TEST(CloudAccountVerify, SessionRequestAndItsAnswer) {
  Account lab;
  lab.store->cookies = {app_test::session_cookie("abc"), {"pref", "dark", "cloud.lab.test", "/desktop-scanner", {}}};
  lab.transport->answer = [](const app::CloudRequest&) { return answered(200, app_test::ready_session); };
  const auto status = lab.verify();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->key, "ready");
  ASSERT_TRUE(status->session);
  EXPECT_EQ(status->session->email, "maker@lab.test");
  EXPECT_EQ(status->session->token, "lab-token-1");

  ASSERT_EQ(lab.transport->sent.size(), 1u);
  const app::CloudRequest& sent = lab.transport->sent[0];
  EXPECT_EQ(sent.url, "https://cloud.lab.test/desktop-scanner/session");
  EXPECT_FALSE(sent.post);
  EXPECT_EQ(sent.timeout, 12s);
  EXPECT_EQ(sent.limit, app::CloudLimit::whole);
  EXPECT_EQ(lab.transport->header("Cookie"), "pref=dark; session=abc");
  EXPECT_EQ(lab.transport->header("Accept"), "application/json");
  EXPECT_TRUE(sent.body.empty());
}

TEST(CloudAccountVerify, NoProperAnswerIsASessionError) {
  for (const CloudFetch outcome : {CloudFetch::transport_failed, CloudFetch::refused, CloudFetch::cancelled}) {
    Account lab;
    lab.store->cookies = {app_test::session_cookie("abc")};
    lab.transport->answer = [outcome](const app::CloudRequest&) {
      return CloudResponse{outcome, 200, app_test::ready_session};
    };
    const auto status = lab.verify();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->key, "sessionError");
  }
}

TEST(CloudAccountUpload, ConsentArchiveAndTokenGoAsOneMultipartPost) {
  Account lab;
  lab.store->cookies = {app_test::session_cookie("abc")};
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  lab.transport->answer = [](const app::CloudRequest&) {
    return answered(201, R"({"receipt_id":"00112233445566778899aabbccddeeff","state":"completed","kind":"scan",)"
                         R"("size":22,"sha256":"8739c76e681f900923b900c9df0ef75cf421d39cabb54650c4b9ad19b6a76d85"})");
  };
  const auto receipt = lab.upload(zip);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(*receipt, "00112233445566778899aabbccddeeff");

  ASSERT_EQ(lab.transport->sent.size(), 1u);
  const app::CloudRequest& sent = lab.transport->sent[0];
  EXPECT_EQ(sent.url, "https://cloud.lab.test/desktop-scanner/reports");
  EXPECT_TRUE(sent.post);
  EXPECT_EQ(sent.timeout, 90s);
  EXPECT_EQ(sent.limit, app::CloudLimit::stalled);  // a slow uplink takes as long as it takes
  EXPECT_EQ(lab.transport->header("Cookie"), "session=abc");
  EXPECT_EQ(lab.transport->header("Accept"), "application/json");
  EXPECT_EQ(lab.transport->header("X-CSRF-TOKEN"), "lab-token-1");
  const std::string content_type = lab.transport->header("Content-Type").value_or("");
  std::smatch boundary;
  ASSERT_TRUE(std::regex_match(content_type, boundary,
                               std::regex("multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                          "[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
      << content_type;
  EXPECT_EQ(sent.body, app::upload_body(boundary[1].str(), "tessaline-desktop-x-part-1.zip", zip));
}

TEST(CloudAccountUpload, OnlyTwoHundredOrTwoHundredOneWithAValidReceipt) {
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string good = R"({"receipt_id":"00112233445566778899AABBCCDDEEFF","state":"completed","kind":"scan",)"
                           R"("size":22,"sha256":"8739C76E681F900923B900C9DF0EF75CF421D39CABB54650C4B9AD19B6A76D85"})";
  struct Case {
    CloudResponse response;
    bool accepted;
  };
  const Case cases[] = {
      {answered(200, good), true},
      {answered(201, good), true},
      {answered(202, good), false},
      {answered(302, good), false},
      {answered(201, "{}"), false},
      {{CloudFetch::refused, 201, good}, false},
  };
  for (const Case& c : cases) {
    Account lab;
    lab.transport->answer = [&](const app::CloudRequest&) { return c.response; };
    const auto receipt = lab.upload(zip);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->has_value(), c.accepted) << c.response.status;
  }
}

TEST(CloudAccount, ClearRemovesTheStoreDataAndAGoneAccountNeverAnswers) {
  Account lab;
  lab.store->cookies = {app_test::session_cookie("abc")};
  bool cleared = false;
  lab.account->clear([&] { cleared = true; });
  lab.queue->run_until([&] { return cleared; }, 1s);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(lab.store->removals, 1);
  EXPECT_EQ(lab.verify()->key, "signFirst");

  lab.store->cookies = {app_test::session_cookie("abc")};
  bool answered_late = false;
  lab.account->verify([&](CloudAccount::Status) { answered_late = true; });
  lab.account.reset();
  lab.queue->run_for(100ms);
  EXPECT_FALSE(answered_late);
}

TEST(CurlCloudTransport, OnlyHttpsAndTheSecretsAreWipedWhenSent) {
  // Refused before any connection: the scheme is not https.
  app::CloudRequest request;
  request.url = "http://cloud.lab.test/desktop-scanner/session";
  request.timeout = 1s;
  request.headers = {{"Cookie", "session=secret-value"}, {"X-CSRF-TOKEN", "lab-token-1"}};
  const std::atomic<bool> cancelled{false};
  const CloudResponse response = app::fetch_with_curl(request, cancelled);
  EXPECT_EQ(response.outcome, CloudFetch::transport_failed);
  for (const auto& header : request.headers) EXPECT_TRUE(header.second.empty()) << header.first;
}
