// The page transport's script.
#include "app/window/bridge_script.h"

#include <gtest/gtest.h>

#include <string>

#include "app/window/base64_text.h"

TEST(BridgeScript, CarriesTheCatalogueAndTheToken) {
  // The literal is split after \xbc because a hex escape would otherwise take the following c as
  // one more digit.
  const std::string catalogue = "{\"back\":[\"Zur\xc3\xbc""ck\",\"</script>\"]}";
  const std::string script = app::bridge_script(catalogue, "0123456789abcdef0123456789abcdef");
  EXPECT_NE(script.find("const token = \"0123456789abcdef0123456789abcdef\";"), std::string::npos);
  // The 6 is the length of atob(" so start is the first base64 character; that alphabet has no
  // quote, so end closes it.
  const std::size_t start = script.find("atob(\"") + 6;
  const std::size_t end = script.find('"', start);
  EXPECT_EQ(app::base64_decode_strict(script.substr(start, end - start)), catalogue);
  EXPECT_NE(script.find("window.webkit.messageHandlers.scanner"), std::string::npos);
  EXPECT_NE(script.find("window.chrome = {webview: webview};"), std::string::npos);
}

