// The page transport's script and the check of who posted.
#include "app/window/bridge_script.h"

#include <gtest/gtest.h>

#include <set>

#include "app/window/base64_text.h"

TEST(BridgeScript, CarriesTheCatalogueAndAFreshTokenPerRun) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    const std::string token = app::bridge_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 20u);

  const std::string catalogue = "{\"back\":[\"Zur\xc3\xbc""ck\",\"</script>\"]}";
  const std::string script = app::bridge_script(catalogue, "0123456789abcdef0123456789abcdef");
  EXPECT_NE(script.find("const token = \"0123456789abcdef0123456789abcdef\";"), std::string::npos);
  const std::size_t start = script.find("atob(\"") + 6;
  const std::size_t end = script.find('"', start);
  EXPECT_EQ(app::base64_decode_strict(script.substr(start, end - start)), catalogue);
  EXPECT_NE(script.find("window.webkit.messageHandlers.scanner"), std::string::npos);
  EXPECT_NE(script.find("window.chrome = {webview: webview};"), std::string::npos);
}

TEST(BridgeScript, OnlyPostsThroughThisRunsBridgeFromHomeAreTaken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string home = "file:///opt/Tessaline%20Scanner/Resources/ui/index.html";
  struct Case {
    std::string token_seen;
    std::string url_seen;
    bool taken;
    const char* why;
  };
  const Case cases[] = {
      {token, home, true, "the main frame's bridge at home"},
      {"", home, false, "a frame's own handler, without the token"},
      {"guess", home, false, "a guessed token"},
      {token.substr(1), home, false, "a shortened token"},
      {token, home + "#top", false, "a page that gained a fragment"},
      {token, "file:///opt/Tessaline%20Scanner/Resources/ui/other.html", false, "another page"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::bridge_sender_accepted(c.token_seen, c.url_seen, token, home), c.taken) << c.why;
  EXPECT_FALSE(app::bridge_sender_accepted("", home, "", home));  // no token of our own: nothing is taken
}
