// The cloud account over libcurl and real TLS against the fake cloud
// (lab/sims/fake_cloud.py). CloudLabRun builds the lab (cloud_lab.py), which
// runs the CloudLab tests inside it; outside a lab those skip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_settings.h"
#include "app/cloud/curl_cloud_transport.h"
#include "app/support/app_fakes.h"
#include "app/support/manual_queue.h"
#include "app/support/standin.h"

using app::CloudAccount;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string lab_dir() {
  const char* dir = std::getenv("CLOUD_LAB_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

std::filesystem::path self_executable() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The requests a fake cloud has seen, one message per request.
std::vector<app::Message> requests_seen(const char* store) {
  std::vector<app::Message> seen;
  std::ifstream log(std::filesystem::path(lab_dir()) / store / "requests.jsonl");
  for (std::string line; std::getline(log, line);) seen.push_back(app::parse_message(line));
  return seen;
}

std::string header_of(const app::Message& request, const char* name) {
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(request.member("headers"), name);
  return cJSON_IsString(value) ? value->valuestring : "";
}

// The app's transport with the limit of every request scaled down, so that
// a limit of the account's own is tried in seconds rather than minutes.
struct ScaledTransport : app::CloudTransport {
  ScaledTransport(std::shared_ptr<app::MainQueue> queue, std::chrono::milliseconds scaled)
      : real(std::make_shared<app::CurlCloudTransport>(std::move(queue))), limit(scaled) {}
  void perform(app::CloudRequest request, std::function<void(app::CloudResponse)> done) override {
    request.timeout = limit;
    real->perform(std::move(request), std::move(done));
  }
  std::shared_ptr<app::CurlCloudTransport> real;
  std::chrono::milliseconds limit;
};

struct LabAccount {
  std::shared_ptr<app_test::ManualQueue> queue = std::make_shared<app_test::ManualQueue>();
  std::shared_ptr<app_test::FakeCookieStore> store = std::make_shared<app_test::FakeCookieStore>(queue);
  std::shared_ptr<CloudAccount> account;

  explicit LabAccount(app::CloudOrigin origin)
      : account(CloudAccount::create(std::move(origin), store, std::make_shared<app::CurlCloudTransport>(queue))) {}
  LabAccount(app::CloudOrigin origin, std::chrono::milliseconds scaled_limit)
      : account(CloudAccount::create(std::move(origin), store, std::make_shared<ScaledTransport>(queue, scaled_limit))) {}

  void sign_in(const std::string& variant) {
    store->cookies = {{"session", "lab-" + variant, ".tessaline.test", "/", std::nullopt}};
  }
  std::string verify() {
    std::optional<CloudAccount::Status> status;
    account->verify([&](CloudAccount::Status answer) { status = std::move(answer); });
    queue->run_until([&] { return status.has_value(); }, 30s);
    return status ? status->key : "(no answer)";
  }
  std::optional<std::string> upload(const std::string& zip) {
    std::optional<std::optional<std::string>> result;
    account->upload(std::make_shared<const std::string>(zip), "tessaline-desktop-lab-part-3.zip",
                    CloudAccount::Session("maker@lab.test", "lab-csrf-token"),
                    [&](std::optional<std::string> receipt) { result = std::move(receipt); });
    queue->run_until([&] { return result.has_value(); }, 100s);
    return result.value_or(std::nullopt);
  }
};

app::CloudOrigin settings_origin() {
  const app::CloudOriginSetting setting = app::load_cloud_origin();
  EXPECT_TRUE(setting.origin) << setting.error;
  return setting.origin.value_or(app::CloudOrigin{});
}

class CloudLab : public testing::Test {
 protected:
  void SetUp() override {
    if (lab_dir().empty()) GTEST_SKIP() << "runs inside the cloud lab (CloudLabRun)";
  }
};

}  // namespace

TEST(CloudLabRun, AccountAgainstAFakeCloudInANamespaceOfItsOwn) {
  if (!lab_dir().empty()) return;  // already inside
  const std::string command = "/usr/bin/python3 " + (app_test::support_dir().parent_path() / "cloud" / "cloud_lab.py").string() +
                              " " + self_executable().string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the cloud lab needs root";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CloudLab, SessionStatusWordsAndReplyLimits) {
  const app::CloudOrigin origin = settings_origin();
  EXPECT_EQ(origin.url, "https://cloud.tessaline.test/");
  struct Case {
    const char* variant;
    const char* key;
  };
  const Case cases[] = {
      {"ok", "ready"},          {"401", "signFirst"},    {"403", "unconfirmed"},    {"302", "sessionError"},
      {"500", "sessionError"},  {"no-auth", "sessionError"}, {"exact", "ready"},    {"over", "sessionError"},
      {"announced", "sessionError"}, {"endless", "sessionError"}, {"short", "sessionError"},
      {"long", "sessionError"},
  };
  for (const Case& c : cases) {
    LabAccount lab(origin);
    lab.sign_in(c.variant);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(lab.verify(), c.key) << c.variant;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(took, 3.0) << c.variant;  // an endless reply is cut at the cap, not waited out
  }
  // A redirect is never followed.
  for (const app::Message& request : requests_seen("store0")) {
    EXPECT_STRNE(request.text("path"), "/desktop-scanner/session-moved");
  }
}

TEST_F(CloudLab, CookiesAsSentAndNoProxyDetour) {
  // Nothing listens there: a request that went through the proxy would fail.
  const char* gateway = std::getenv("LAB_GATEWAY");
  ASSERT_NE(gateway, nullptr);
  const std::string proxy = std::string("http://") + gateway + ":3128";
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, proxy.c_str(), 1);
  LabAccount lab(settings_origin());
  lab.store->cookies = {
      {"session", "lab-ok", ".tessaline.test", "/", std::nullopt},
      {"other", "x", "rogue.tessaline.test", "/", std::nullopt},
      {"old", "y", "cloud.tessaline.test", "/", std::chrono::system_clock::now() - 1h},
      {"pref", "dark", "cloud.tessaline.test", "/desktop-scanner", std::nullopt},
  };
  EXPECT_EQ(lab.verify(), "ready");
  const std::vector<app::Message> seen = requests_seen("store0");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(header_of(seen.back(), "cookie"), "pref=dark; session=lab-ok");
  EXPECT_EQ(header_of(seen.back(), "accept"), "application/json");
  EXPECT_EQ(header_of(seen.back(), "host"), "cloud.tessaline.test");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
}

TEST_F(CloudLab, UploadKeepsTheArchiveAndOnlyATrueReceiptPasses) {
  std::string zip = std::string("PK\x03\x04", 4);
  for (int i = 0; zip.size() < 100000; ++i) zip += "\r\n--" + std::to_string(i) + std::string(1, static_cast<char>(i));
  struct Case {
    const char* variant;
    bool accepted;
  };
  const Case cases[] = {
      {"receipt-ok", true},     {"receipt-upper", true},  {"receipt-202", false}, {"receipt-state", false},
      {"receipt-kind", false},  {"receipt-size", false},  {"receipt-id31", false}, {"receipt-sha", false},
  };
  for (const Case& c : cases) {
    LabAccount lab(settings_origin());
    lab.sign_in(c.variant);
    const std::optional<std::string> receipt = lab.upload(zip);
    EXPECT_EQ(receipt.has_value(), c.accepted) << c.variant;
    if (receipt) {
      EXPECT_TRUE(*receipt == "5f3c0a9e7d21b4c68e90f1a2b3c4d5e6" || *receipt == "5F3C0A9E7D21B4C68E90F1A2B3C4D5E6")
          << *receipt;
    }
    EXPECT_EQ(app_test::read_file(std::filesystem::path(lab_dir()) / "store0" / "tessaline-desktop-lab-part-3.zip"),
              zip)
        << c.variant;
  }
  const std::vector<app::Message> seen = requests_seen("store0");
  ASSERT_FALSE(seen.empty());
  EXPECT_STREQ(seen.back().text("method"), "POST");
  EXPECT_EQ(header_of(seen.back(), "x-csrf-token"), "lab-csrf-token");
  EXPECT_EQ(header_of(seen.back(), "expect"), "");
}

TEST_F(CloudLab, CertificatesAreVerified) {
  const std::size_t seen_before = requests_seen("store0").size();
  for (const char* host : {"rogue.tessaline.test", "alias.tessaline.test"}) {
    LabAccount lab({std::string("https://") + host + "/", host});
    lab.store->cookies = {{"session", "lab-ok", host, "/", std::nullopt}};
    EXPECT_EQ(lab.verify(), "sessionError") << host;
  }
  EXPECT_TRUE(requests_seen("store1").empty());  // the handshake failed: no request was made
  EXPECT_EQ(requests_seen("store0").size(), seen_before);
}

TEST_F(CloudLab, SessionCheckGivesUpAfterTwelveSeconds) {
  LabAccount lab(settings_origin());
  lab.sign_in("slow");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(lab.verify(), "sessionError");
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(took, 11.5);
  EXPECT_LE(took, 14.0);
  std::printf("session check against a silent service gave up after %.2f s\n", took);
}

TEST_F(CloudLab, AnUploadEndsWhenItStallsNotWhenItIsSlow) {
  // The upload's 90 s, scaled down. The archive is more than the sockets'
  // buffers hold, so that the service's pace is the upload's.
  constexpr auto limit = 2s;
  const double seconds = std::chrono::duration<double>(limit).count();
  std::string zip = std::string("PK\x03\x04", 4);
  zip.resize(16 * 1048576, 'z');
  struct Case {
    const char* variant;
    const char* hold;  // what the service holds back (STORE/hold)
    bool accepted;
    double at_least;
    double at_most;
  };
  const Case cases[] = {
      // Read slowly but steadily for longer than the limit: the upload goes through.
      {"upload-slow", "", true, 1.5 * seconds, 60},
      // Stops reading: ended once nothing has moved for the limit.
      {"upload-stuck", "", false, seconds - 0.1, seconds + 3},
      // Never completes the TLS handshake: the connection's limit holds.
      {"receipt-ok", "handshake", false, seconds - 0.1, seconds + 3},
  };
  const std::filesystem::path hold = std::filesystem::path(lab_dir()) / "store0" / "hold";
  for (const Case& c : cases) {
    std::filesystem::remove(std::filesystem::path(lab_dir()) / "store0" / "tessaline-desktop-lab-part-3.zip");
    if (*c.hold != '\0') std::ofstream(hold) << c.hold;
    LabAccount lab(settings_origin(), limit);
    lab.sign_in(c.variant);
    const Clock::time_point start = Clock::now();
    const std::optional<std::string> receipt = lab.upload(zip);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(hold);
    EXPECT_EQ(receipt.has_value(), c.accepted) << c.variant << " after " << took << " s";
    EXPECT_GE(took, c.at_least) << c.variant;
    EXPECT_LE(took, c.at_most) << c.variant;
    if (c.accepted) {
      EXPECT_TRUE(app_test::read_file(std::filesystem::path(lab_dir()) / "store0" /
                                      "tessaline-desktop-lab-part-3.zip") == zip)
          << "the service kept other bytes than the archive";
    }
    std::printf("%s (hold: %s) upload with a %.0f s limit: %s after %.2f s\n", c.variant, c.hold, seconds,
                receipt ? "accepted" : "failed", took);
  }
}
