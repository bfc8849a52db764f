// The page bridge: which page messages are taken, the one page operation at
// a time, and the operations that do not start a scan.
#include <gtest/gtest.h>

#include "app/support/scanner_window.h"

using app::SenderView;
using app_test::session_ready;
using app_test::ScannerWindow;
using namespace std::chrono_literals;

// A register message serves as the probe because its effect shows at once as an entry in
// browser_urls, with no session or ready page needed first. Each case gets a new window, so a
// count of 0 or 1 belongs to that case alone.
TEST(PageBridgeAcceptance, MessagesThatBreakARuleAreDroppedWithoutATrace) {
  struct Case {
    const char* name;
    SenderView view;
    const char* page_url;  // null: the view has no URL
    const char* body;
    bool taken;
  };
  // The table keeps only the pointer from c_str(), so this string has to live as long as the cases
  // do.
  const std::string fragment = std::string(app_test::home) + "#top";
  // The first row is the one that must pass; each later row changes just one thing in it, the
  // view, the URL or the body, so a failure names the broken rule.
  const Case cases[] = {
      {"from the page", SenderView::scanner, app_test::home, R"({"type":"register"})", true},
      {"from the website view", SenderView::website, app_test::home, R"({"type":"register"})", false},
      {"page gained a fragment", SenderView::scanner, fragment.c_str(), R"({"type":"register"})", false},
      {"page without a URL", SenderView::scanner, nullptr, R"({"type":"register"})", false},
      {"body is a string", SenderView::scanner, app_test::home, R"("register")", false},
      {"body is an array", SenderView::scanner, app_test::home, R"([{"type":"register"}])", false},
      {"type is a number", SenderView::scanner, app_test::home, R"({"type":1})", false},
      {"no type", SenderView::scanner, app_test::home, R"({"kind":"register"})", false},
      {"type in other case", SenderView::scanner, app_test::home, R"({"type":"Register"})", false},
  };
  for (const Case& c : cases) {
    ScannerWindow window;
    window.page.url = c.page_url == nullptr ? std::nullopt : std::optional<std::string>(c.page_url);
    window.send(c.body, c.view);
    EXPECT_EQ(window.page.browser_urls.size(), c.taken ? 1u : 0u) << c.name;
  }

  // The message and view are valid here, so the shutdown alone accounts for the drop.
  ScannerWindow closed;
  closed.controller->shutdown();
  closed.send(R"({"type":"register"})");
  EXPECT_TRUE(closed.page.browser_urls.empty());
}

TEST(PageBridgeRegister, OpensTheRegistrationPageAndTellsWhenItCannot) {
  ScannerWindow window;
  window.make_ready();
  window.send(R"({"type":"register"})");
  ASSERT_EQ(window.page.browser_urls, std::vector<std::string>{"https://cloud.lab.test/auth/register"});
  // Success is silent: the page hears about a registration only when the browser could not be
  // opened.
  EXPECT_TRUE(window.page.delivered.empty());

  window.page.browser_opens = false;
  window.send(R"({"type":"register"})");
  EXPECT_EQ(window.page.delivered, std::vector<std::string>{R"({"type":"registerError"})"});
}

TEST(PageBridgeReady, FirstReadyChecksTheSessionAndFindsThePreformOnce) {
  app_test::use_standin("scan", "available");
  ScannerWindow window;
  // With the browser refusing, this register would earn a registerError. The exact list expected
  // after "ready" shows that the error was dropped, not kept for later delivery.
  window.page.browser_opens = false;
  window.send(R"({"type":"register"})");  // before "ready" nothing reaches the page
  EXPECT_FALSE(window.controller->pageReady());

  window.send(R"({"type":"ready"})");
  EXPECT_TRUE(window.controller->pageReady());
  ASSERT_TRUE(window.delivered(2));
  EXPECT_EQ(window.page.delivered, (std::vector<std::string>{session_ready, R"({"type":"preformAvailable"})"}));
  EXPECT_EQ(window.store->reads, 1);
  // The search can outlast its announcement. Waiting for its end here means that a search seen
  // running after the second "ready" could only be a new one.
  ASSERT_TRUE(window.queue->run_until([&] { return !window.controller->preform_running(); }, 10s));

  window.send(R"({"type":"ready"})");
  // Gives an unwanted second session check or search time to show itself before the counts are
  // compared.
  window.queue->run_for(300ms);
  EXPECT_EQ(window.page.delivered.size(), 2u);
  EXPECT_EQ(window.store->reads, 1);
  EXPECT_FALSE(window.controller->preform_running());
}

TEST(PageBridgeReady, NoPreformWithoutItsAnnouncement) {
  app_test::use_standin("scan", "none");
  ScannerWindow window;
  window.send(R"({"type":"ready"})");
  ASSERT_TRUE(window.delivered(1));
  // The search must be over before the list is compared, or a late announcement would go
  // unnoticed.
  ASSERT_TRUE(window.queue->run_until([&] { return !window.controller->preform_running(); }, 10s));
  EXPECT_EQ(window.page.delivered, std::vector<std::string>{session_ready});
}

TEST(PageBridgeGate, OneOperationAtATime) {
  app_test::use_standin("scan", "none");
  ScannerWindow window;
  window.send(R"({"type":"ready"})");  // its session check is still waiting
  EXPECT_TRUE(window.controller->operation_running());
  // Dropped, not queued: after the gate opens and one more login is sent, sign_in_urls holds one
  // entry, not two.
  window.send(R"({"type":"login"})");
  EXPECT_TRUE(window.page.sign_in_urls.empty());

  ASSERT_TRUE(window.queue->run_until([&] { return !window.controller->operation_running(); }, 5s));
  window.send(R"({"type":"hello"})");  // unknown: takes the gate and frees it at once
  EXPECT_FALSE(window.controller->operation_running());
  window.send(R"({"type":"login"})");
  EXPECT_EQ(window.page.sign_in_urls, std::vector<std::string>{"https://cloud.lab.test/auth/login"});
  // The login gives the gate back as soon as the sign-in page is asked for, so what holds off the
  // next operations is the panel, not a running operation.
  EXPECT_FALSE(window.controller->operation_running());

  // While the account panel is shown, operations wait; the rest is handled.
  window.send(R"({"type":"login"})");
  window.send(R"({"type":"logout"})");
  EXPECT_EQ(window.page.sign_in_urls.size(), 1u);
  EXPECT_EQ(window.store->removals, 0);
  // Opening the registration page is no gated operation, so it works even with the panel up.
  window.send(R"({"type":"register"})");
  EXPECT_EQ(window.page.browser_urls.size(), 1u);
}

TEST(PageBridgeLogout, RemovesTheCloudDataThenSaysSignFirst) {
  ScannerWindow window;
  window.make_ready();
  // Read before the logout, since the generation has already risen when send returns, ahead of the
  // wait for the session message.
  const std::int64_t generation = window.controller->authGeneration();
  window.send(R"({"type":"logout"})");
  EXPECT_EQ(window.controller->authGeneration(), generation + 1);
  ASSERT_TRUE(window.delivered(1));
  EXPECT_EQ(window.store->removals, 1);
  EXPECT_TRUE(window.store->cookies.empty());
  EXPECT_EQ(window.page.delivered,
            std::vector<std::string>{R"({"type":"session","status":"signFirst","account":""})"});
  EXPECT_FALSE(window.controller->operation_running());
}

TEST(PageBridgeExport, SaveAndUploadGoToTheExportAndAFailureIsTold) {
  // Both results run through the same steps; only the message expected at the end differs.
  for (const bool succeeded : {true, false}) {
    ScannerWindow window;
    window.make_ready();
    window.send(R"({"type":"upload","length":22,"part":1,"scanId":"desktop-x","account":"maker@lab.test"})");
    ASSERT_EQ(window.page.exports.size(), 1u);
    EXPECT_EQ(window.page.exports[0].type, "upload");
    // The export receives the page's message in full, not just its type.
    EXPECT_EQ(window.page.exports[0].message,
              R"({"type":"upload","length":22,"part":1,"scanId":"desktop-x","account":"maker@lab.test"})");
    // The gate stays closed until the export calls done, so the save sent next leaves exports at
    // one entry.
    EXPECT_TRUE(window.controller->operation_running());
    window.send(R"({"type":"save","length":22,"part":1,"scanId":"desktop-x"})");  // gate closed
    EXPECT_EQ(window.page.exports.size(), 1u);

    // The callback frees the gate before it returns, so no queue run is needed before the check.
    window.page.exports[0].done(succeeded);
    EXPECT_FALSE(window.controller->operation_running());
    const std::vector<std::string> told =
        succeeded ? std::vector<std::string>{} : std::vector<std::string>{R"({"type":"action","status":"actionError"})"};
    EXPECT_EQ(window.page.delivered, told);
  }

  ScannerWindow closing;
  closing.make_ready();
  closing.send(R"({"type":"save","length":22,"part":1,"scanId":"desktop-x"})");
  ASSERT_EQ(closing.page.exports.size(), 1u);
  // Held separately so that its cancelled state can be compared before and after the shutdown.
  const auto operation = closing.page.exports[0].operation;
  EXPECT_FALSE(operation->cancelled());
  closing.controller->shutdown();
  EXPECT_TRUE(operation->cancelled());  // the export sees it before its next step
  // The same failed result gave an actionError in the loop above; after shutdown it has to stay
  // silent.
  closing.page.exports[0].done(false);
  EXPECT_TRUE(closing.page.delivered.empty());  // nothing reaches the page after shutdown
}
