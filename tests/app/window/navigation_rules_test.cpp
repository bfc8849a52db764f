// Which navigations the two web views may make, and the return from the
// cloud's sign-in pages.
#include "app/window/navigation_rules.h"

#include <gtest/gtest.h>

#include "app/window/window_fakes.h"

using app::LoadFailure;
using app::Verdict;
using app::WebView;
using app_test::WindowBench;
using namespace std::chrono_literals;

namespace {

constexpr const char* session_ready = R"({"type":"session","status":"ready","account":"maker@lab.test"})";
constexpr const char* session_error = R"({"type":"session","status":"sessionError","account":""})";

struct Rules : WindowBench {
  std::shared_ptr<app::NavigationRules> rules = app::NavigationRules::create(controller, *side);

  // The page is ready and the account panel shows the sign-in pages.
  void signing_in() {
    make_ready();
    controller->receive(app::SenderView::scanner, app::parse_message(R"({"type":"login"})"));
    queue->run_due();
  }
};

}  // namespace

TEST(NavigationRules, ScannerViewShowsOnlyHomeAndOnlyUntilReady) {
  Rules bench;
  const std::string home = app_test::home;
  EXPECT_EQ(bench.rules->action(WebView::scanner, home, false), Verdict::allow);
  EXPECT_EQ(bench.rules->action(WebView::scanner, "file:///opt/tessaline/ui/other.html", false), Verdict::cancel);
  EXPECT_EQ(bench.rules->action(WebView::scanner, home + "#top", false), Verdict::cancel);
  EXPECT_EQ(bench.rules->action(WebView::scanner, std::nullopt, false), Verdict::cancel);
  EXPECT_EQ(bench.rules->action(WebView::scanner, home, true), Verdict::cancel);  // a new window
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, true), Verdict::allow);
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, false, true), Verdict::cancel);  // a subframe
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, false), Verdict::cancel);  // cannot be shown

  bench.make_ready();
  EXPECT_EQ(bench.rules->action(WebView::scanner, home, false), Verdict::cancel);  // not even a reload
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, true), Verdict::allow);
}

TEST(NavigationRules, WebsiteViewShowsOnlyTheCloudsOwnPages) {
  Rules bench;
  struct Case {
    const char* url;
    Verdict verdict;
  };
  const Case actions[] = {
      {"https://cloud.lab.test/auth/login", Verdict::allow},
      {"HTTPS://Cloud.Lab.Test:443/auth/login", Verdict::allow},
      {"https://cloud.lab.test/auth/REGISTER", Verdict::cancel},
      {"https://cloud.lab.test/auth/new-Register-form", Verdict::cancel},
      {"https://cloud.lab.test:8443/auth/login", Verdict::cancel},
      {"http://cloud.lab.test/auth/login", Verdict::cancel},
      {"https://maker@cloud.lab.test/auth/login", Verdict::cancel},
      {"https://cloud.lab.test.evil.test/auth/login", Verdict::cancel},
      {"https://other.lab.test/", Verdict::cancel},
  };
  for (const Case& c : actions) EXPECT_EQ(bench.rules->action(WebView::website, c.url, false), c.verdict) << c.url;
  EXPECT_EQ(bench.rules->action(WebView::website, "https://cloud.lab.test/auth/login", true), Verdict::cancel);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/login", true, true), Verdict::allow);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/file.bin", true, false),
            Verdict::cancel);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/frame", false, true), Verdict::cancel);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://other.lab.test/auth/login", true, true), Verdict::cancel);
}

TEST(NavigationRules, PagesThatEndTheSignIn) {
  Rules bench;
  const app::CloudAccount& cloud = *bench.cloud;
  struct Case {
    std::optional<std::string_view> url;
    bool completes;
  };
  const Case cases[] = {
      {"https://cloud.lab.test/", true},
      {"https://cloud.lab.test/dashboard", true},
      {"https://cloud.lab.test/auth/confirmation", true},
      {"https://cloud.lab.test/auth/login", false},
      {"https://cloud.lab.test/auth/confirmation/again", false},
      {"https://cloud.lab.test/auth", true},
      {"https://other.lab.test/", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::completes_login(cloud, c.url), c.completes) << c.url.value_or("(none)");
}

TEST(NavigationRules, SignInReturnClosesThePanelAndTellsTheSession) {
  Rules bench;
  bench.signing_in();
  ASSERT_TRUE(bench.side->panel);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/login", true, true), Verdict::allow);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/", true, true), Verdict::cancel);
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_FALSE(bench.side->panel);
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_ready});

  // Leaving the sign-in pages without a session is an error of the sign-in.
  bench.side->delivered.clear();
  bench.signing_in();
  bench.signed_out();
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/confirmation", true, true),
            Verdict::cancel);
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_error});
}

TEST(NavigationRules, ASignInReturnIsVoidOnceTheFlowMovedOn) {
  struct Case {
    const char* why;
    std::function<void(Rules&)> meanwhile;
  };
  const Case cases[] = {
      {"back button", [](Rules& b) { b.rules->hideAccount(); }},
      {"a new load in the website view", [](Rules& b) { b.rules->load_started(WebView::website); }},
      {"a second return", [](Rules& b) { b.rules->response(WebView::website, "https://cloud.lab.test/", true, true); }},
      {"logout", [](Rules& b) { b.controller->bump_auth_generation(); }},
      {"shutdown", [](Rules& b) { b.controller->shutdown(); }},
  };
  for (const Case& c : cases) {
    Rules bench;
    bench.signing_in();
    bench.rules->response(WebView::website, "https://cloud.lab.test/", true, true);  // the check is pending now
    c.meanwhile(bench);
    bench.queue->run_for(200ms);
    // Only the latest return answers, once.
    EXPECT_EQ(bench.side->delivered.size(), std::string(c.why) == "a second return" ? 1u : 0u) << c.why;
  }
  // A scanner-view load does not void it.
  Rules bench;
  bench.signing_in();
  bench.rules->response(WebView::website, "https://cloud.lab.test/", true, true);
  bench.rules->load_started(WebView::scanner);
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_ready});
}

TEST(NavigationRules, NoSignInReturnWhileThePanelIsHidden) {
  Rules bench;
  bench.make_ready();
  const std::size_t checks = bench.transport->sent.size();
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/", true, true), Verdict::cancel);
  bench.queue->run_for(200ms);
  EXPECT_TRUE(bench.side->delivered.empty());
  EXPECT_EQ(bench.transport->sent.size(), checks);  // not even the check is made
}

TEST(NavigationRules, AFailedSignInLoadReturnsToThePageWithSessionError) {
  struct Case {
    LoadFailure failure;
    bool returns;
  };
  const Case cases[] = {{LoadFailure::cancelled, false}, {LoadFailure::policy_interrupted, false},
                        {LoadFailure::other, true}};
  for (const Case& c : cases) {
    Rules bench;
    bench.signing_in();
    const std::int64_t generation = bench.controller->authGeneration();
    bench.rules->load_failed(WebView::website, c.failure);
    bench.queue->run_due();
    EXPECT_EQ(bench.side->panel, !c.returns);
    EXPECT_EQ(bench.side->delivered, c.returns ? std::vector<std::string>{session_error} : std::vector<std::string>{});
    EXPECT_EQ(bench.controller->authGeneration(), generation + (c.returns ? 1 : 0));
  }
  // A failure of the scanner view, or with the panel hidden, changes nothing.
  Rules bench;
  bench.make_ready();
  bench.rules->load_failed(WebView::website, LoadFailure::other);
  bench.rules->load_failed(WebView::scanner, LoadFailure::other);
  EXPECT_TRUE(bench.side->delivered.empty());
  EXPECT_EQ(bench.side->panel_closes, 0);
}
