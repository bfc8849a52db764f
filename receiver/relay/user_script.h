#pragma once
// The script the receiver puts into its page before any of the page's own:
// the worker's source as a blob URL in the page's origin, and the bridge
// (window.chrome.webview, window.receiveCommand) the page talks through.
#include <optional>
#include <string>
#include <string_view>

namespace receiver {

// The user script carrying worker_source (the text of camera-rtc.js) as one
// JSON string literal, and token (bridge_token) for the bridge to wrap each
// post with. Nothing when the source is not well-formed UTF-8 or the token
// is not hexadecimal digits.
std::optional<std::string> user_script(std::string_view worker_source, std::string_view token);

}  // namespace receiver
