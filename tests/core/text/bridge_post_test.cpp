// Which page posts the app and the receiver take: only those through this
// run's bridge in the expected page.
#include "core/text/bridge_post.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using tessaline::core::bridge_post_accepted;
using tessaline::core::bridge_token;

TEST(BridgePost, AFreshTokenPerRun) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    const std::string token = bridge_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 20u);
}

TEST(BridgePost, OnlyPostsThroughThisRunsBridgeFromThePageAreTaken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string page = "file:///opt/Tessaline%20Scanner/Resources/ui/index.html";
  struct Case {
    std::string token_seen;
    std::string url_seen;
    bool taken;
    const char* why;
  };
  const Case cases[] = {
      {token, page, true, "the top frame's bridge in the page"},
      {"", page, false, "a frame posting to the handler itself, without the token"},
      {"guess", page, false, "a guessed token"},
      {token.substr(1), page, false, "a shortened token"},
      {token + "0", page, false, "a lengthened token"},
      {token, page + "#top", false, "a page that gained a fragment"},
      {token, "about:blank", false, "a frame of the page's own making"},
      {token, "file:///opt/Tessaline%20Scanner/Resources/ui/other.html", false, "another page"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge_post_accepted(c.token_seen, c.url_seen, token, page), c.taken) << c.why;
  EXPECT_FALSE(bridge_post_accepted("", page, "", page)) << "without a token of our own nothing is taken";
}
