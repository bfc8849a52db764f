// Which page posts the receiver takes: only those through this run's bridge
// in the receiver page.
#include "receiver/relay/page_sender.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Draws 20 tokens and expects each to be 32 lowercase hexadecimal digits, with no two alike.
TEST(PageSender, AFreshTokenPerRun) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    const std::string token = receiver::page_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  // The set drops duplicates, so a repeated token would leave fewer than 20 entries.
  EXPECT_EQ(tokens.size(), 20u);
}

// A post is taken only if both the token and the page address it came with equal the expected ones
// in full.
TEST(PageSender, OnlyPostsThroughThisRunsBridgeFromThePageAreTaken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string page = "file:///opt/scanner/Resources/rtc/receiver.html";
  struct Case {
    std::string token_seen;
    std::string url_seen;
    bool taken;
    const char* why;
  };
  // Dropping the first digit or adding one at the end must fail, which rules out a suffix or
  // prefix comparison. The address is just as strict: a fragment after the right path is enough
  // for a refusal.
  const Case cases[] = {
      {token, page, true, "the top frame's bridge in the receiver page"},
      {"", page, false, "a frame posting to the handler itself, without the token"},
      {"guess", page, false, "a guessed token"},
      {token.substr(1), page, false, "a shortened token"},
      {token + "0", page, false, "a lengthened token"},
      {token, page + "#again", false, "a page that gained a fragment"},
      {token, "about:blank", false, "a frame of the page's own making"},
      {token, "file:///opt/scanner/Resources/rtc/other.html", false, "another page"},
  };
  for (const Case& c : cases) {
    // What was seen goes first, then what is expected. All four are strings, so swapped arguments
    // would still compile.
    EXPECT_EQ(receiver::page_sender_accepted(c.token_seen, c.url_seen, token, page), c.taken) << c.why;
  }
  // Without a token of its own the receiver takes nothing.
  EXPECT_FALSE(receiver::page_sender_accepted("", page, "", page));
}
