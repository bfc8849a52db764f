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

// A bench with the navigation rules on top, sharing its controller, page side and queue. The load
// limit is a parameter so that the limit tests can run in a fraction of a second.
struct Rules : WindowBench {
  explicit Rules(std::chrono::milliseconds load_limit = app::sign_in_load_limit)
      : rules(app::NavigationRules::create(controller, *side, queue, load_limit)) {}
  std::shared_ptr<app::NavigationRules> rules;

  // The page is ready and the account panel shows the sign-in pages.
  void signing_in() {
    // The page has to be ready before it asks to log in. run_due then runs only what is already
    // due, so a timer set for later is still pending when this returns.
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
  // The address is compared whole: even a fragment on the home page makes it another address.
  EXPECT_EQ(bench.rules->action(WebView::scanner, home + "#top", false), Verdict::cancel);
  EXPECT_EQ(bench.rules->action(WebView::scanner, std::nullopt, false), Verdict::cancel);
  EXPECT_EQ(bench.rules->action(WebView::scanner, home, true), Verdict::cancel);  // a new window
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, true), Verdict::allow);
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, false, true), Verdict::cancel);  // a subframe
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, false), Verdict::cancel);  // cannot be shown

  bench.make_ready();
  EXPECT_EQ(bench.rules->action(WebView::scanner, home, false), Verdict::cancel);  // not even a reload
  // Only the action verdict changes with readiness; a response for the home address is still let
  // through.
  EXPECT_EQ(bench.rules->response(WebView::scanner, home, true, true), Verdict::allow);
}

TEST(NavigationRules, WebsiteViewShowsOnlyTheCloudsOwnPages) {
  Rules bench;
  struct Case {
    const char* url;
    Verdict verdict;
  };
  // Scheme and host match in any letter case, and an explicit :443 equals the https default. The
  // path is refused when it contains "register" in any case, even inside a longer word. Another
  // port, plain http, a user name before the host, or a host that merely begins with the cloud's
  // name is refused too.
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
  // The last argument marks a new window, which is refused even for an address allowed above.
  EXPECT_EQ(bench.rules->action(WebView::website, "https://cloud.lab.test/auth/login", true), Verdict::cancel);
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/login", true, true), Verdict::allow);
  // The address passes here; the verdict falls on the last argument, content the view cannot show.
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
  // On the cloud's host, a page outside /auth/ ends the sign-in; below /auth/ only the exact path
  // /auth/confirmation does, so /auth/confirmation/again does not. "/auth" without the closing
  // slash counts as outside. A foreign host or no address never ends it.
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
  // The address is the cloud's own, yet the load is cancelled: reaching it is taken as the end of
  // the sign-in, and the panel closes instead of showing the page.
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/", true, true), Verdict::cancel);
  // The session's answer comes through the queue, so the test has to run it before looking at the
  // panel and the messages.
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_FALSE(bench.side->panel);
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_ready});

  // Leaving the sign-in pages without a session is an error of the sign-in.
  bench.side->delivered.clear();
  // The first return closed the panel, and a return counts only while it is shown, so the sign-in
  // is opened again.
  bench.signing_in();
  // Set before the return, so that the check the return starts finds no session.
  bench.signed_out();
  EXPECT_EQ(bench.rules->response(WebView::website, "https://cloud.lab.test/auth/confirmation", true, true),
            Verdict::cancel);
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_error});
}

TEST(NavigationRules, ASignInReturnIsVoidOnceTheFlowMovedOn) {
  struct Case {
    const char* why;
    // What happens between the return and the answer to its session check.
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
    // Nothing has run the queue since the return, so the change surely comes before the check's
    // answer.
    c.meanwhile(bench);
    // Waits out the whole period instead of stopping at the first message, since a missing or a
    // doubled answer shows only afterwards.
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
  // Counted after make_ready, so that requests made while getting ready are not taken for a check
  // by the return below.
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
    // Read once the sign-in is open, so the difference below is the failed load's alone.
    const std::int64_t generation = bench.controller->authGeneration();
    bench.rules->load_failed(WebView::website, c.failure);
    bench.queue->run_due();
    EXPECT_EQ(bench.side->panel, !c.returns);
    EXPECT_EQ(bench.side->delivered, c.returns ? std::vector<std::string>{session_error} : std::vector<std::string>{});
    // A failure that returns to the page raises the generation by exactly one, as from 3 to 4, and
    // the other two leave it. Raising it is also what voids a pending return in the logout case
    // above.
    EXPECT_EQ(bench.controller->authGeneration(), generation + (c.returns ? 1 : 0));
  }
  // A failure of the scanner view, or with the panel hidden, changes nothing.
  Rules bench;
  // Only made ready, not signing in, so the panel is hidden for both failures.
  bench.make_ready();
  bench.rules->load_failed(WebView::website, LoadFailure::other);
  bench.rules->load_failed(WebView::scanner, LoadFailure::other);
  EXPECT_TRUE(bench.side->delivered.empty());
  // The count tells more than the panel's state: a hidden panel was not closed a second time
  // either.
  EXPECT_EQ(bench.side->panel_closes, 0);
}

TEST(NavigationRules, ASignInLoadUnansweredForItsLimitIsAFailedLoad) {
  // The 60 s, scaled down.
  constexpr auto limit = 300ms;
  struct Case {
    const char* why;
    std::function<void(Rules&)> meanwhile;  // after the load started
    // Everything the page was told by the end of the wait, so an extra message fails the case as
    // well.
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"no answer", [](Rules&) {}, {session_error}},
      {"the page was answered", [](Rules& b) { b.rules->load_committed(WebView::website); }, {}},
      {"a newer load was answered",
       [](Rules& b) {
         // Two loads have started by now and one commit answers them; the first load's limit must
         // stay silent too.
         b.rules->load_started(WebView::website);
         b.rules->load_committed(WebView::website);
       },
       {}},
      {"the load failed and told it", [](Rules& b) { b.rules->load_failed(WebView::website, LoadFailure::other); },
       {session_error}},
      // The sign-in return cancels the load; its own answer is the one told.
      {"a sign-in return",
       [](Rules& b) {
         b.rules->response(WebView::website, "https://cloud.lab.test/", true, true);
         // The interruption follows from the cancelled response. Neither it nor the limit may add
         // a session error to the return's answer.
         b.rules->load_failed(WebView::website, LoadFailure::policy_interrupted);
       },
       {session_ready}},
      {"back button", [](Rules& b) { b.rules->hideAccount(); }, {}},
      {"shutdown", [](Rules& b) { b.controller->shutdown(); }, {}},
      {"a scanner-view load was answered", [](Rules& b) { b.rules->load_committed(WebView::scanner); },
       {session_error}},
  };
  for (const Case& c : cases) {
    Rules bench(limit);
    bench.signing_in();
    bench.rules->load_started(WebView::website);
    c.meanwhile(bench);
    // Runs 500 ms against a limit of 300 ms, so that a limit which should have been dropped still
    // has time to show itself.
    bench.queue->run_for(limit + 200ms);
    EXPECT_EQ(bench.side->delivered, c.told) << c.why;
    // For a load that failed by itself, one close and one message prove that the limit did not
    // report the same load again.
    if (c.told == std::vector<std::string>{session_error}) {
      EXPECT_FALSE(bench.side->panel) << c.why;  // back at the scanner view, the load stopped
      EXPECT_EQ(bench.side->panel_closes, 1) << c.why;
    }
  }
  // Only the website view's loads have the limit.
  Rules bench(limit);
  bench.signing_in();
  bench.rules->load_started(WebView::scanner);
  bench.queue->run_for(limit + 200ms);
  EXPECT_TRUE(bench.side->delivered.empty());
  EXPECT_TRUE(bench.side->panel);
}

TEST(NavigationRules, TheSignInPagesLimitRunsFromTheAppsRequest) {
  constexpr auto limit = 300ms;
  struct Case {
    const char* why;
    // Runs after load_requested, which has already started the limit.
    std::function<void(Rules&)> after_request;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"the load never started", [](Rules&) {}, {session_error}},
      {"the load started, unanswered", [](Rules& b) { b.rules->load_started(WebView::website); }, {session_error}},
      // What ends before the requested load has started is an older load's.
      {"an older load ended first",
       [](Rules& b) {
         // The failure and the commit arrive before any start, so they must not settle the
         // requested load; its limit still fires after the start that follows.
         b.rules->load_failed(WebView::website, LoadFailure::cancelled);
         b.rules->load_committed(WebView::website);
         b.rules->load_started(WebView::website);
       },
       {session_error}},
      {"the requested load was answered",
       [](Rules& b) {
         b.rules->load_started(WebView::website);
         b.rules->load_committed(WebView::website);
       },
       {}},
  };
  for (const Case& c : cases) {
    Rules bench(limit);
    bench.signing_in();
    bench.rules->load_requested(WebView::website);
    // The queue offers no way to withdraw a delayed task: it leaves only by being run. A settled
    // limit therefore stays in this count until it falls due, and the count grows only when a new
    // limit is set.
    const std::size_t limits = bench.queue->delayed();
    c.after_request(bench);
    // The start of the requested load does not start its limit again.
    EXPECT_EQ(bench.queue->delayed(), limits) << c.why;
    bench.queue->run_for(limit + 200ms);
    EXPECT_EQ(bench.side->delivered, c.told) << c.why;
  }
  // A later load of the website view (the user's own) has a limit of its own.
  Rules bench(limit);
  bench.signing_in();
  bench.rules->load_requested(WebView::website);
  bench.rules->load_started(WebView::website);
  bench.rules->load_committed(WebView::website);
  // Still includes the answered request's timer, so the user's load has to bring the count to one
  // more.
  const std::size_t limits = bench.queue->delayed();
  bench.rules->load_started(WebView::website);
  EXPECT_EQ(bench.queue->delayed(), limits + 1);
  // Both timers fall due in this period, but only the unanswered load may report, which gives a
  // single error.
  bench.queue->run_for(limit + 200ms);
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_error});
}

TEST(NavigationRules, ASignInLoadIsEndedAtItsLimitNotBefore) {
  constexpr auto limit = 600ms;
  Rules bench(limit);
  bench.signing_in();
  // Taken before the load starts, so the measured time cannot come out shorter than the limit
  // through the order of the two calls.
  const auto start = std::chrono::steady_clock::now();
  bench.rules->load_started(WebView::website);
  // The 5 s only bound a failing run; the wait ends with the first message.
  ASSERT_TRUE(bench.queue->run_until([&] { return !bench.side->delivered.empty(); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{session_error});
}
