#pragma once
// The page transport. The scanner view's main frame runs the bridge script
// at document start: it gives the page window.chrome.webview (postMessage to
// the app, "message" events from it) and answers the page's GET of
// "strings.json" from the catalogue bytes the app read at start.
//
// The web engine does not tell the app which frame posted a message, and
// every frame can reach the "scanner" handler itself. So the script wraps
// each post with a random token of this run, kept in its closure where no
// page script reaches it, and with its frame's URL; a post without the token
// did not come through the main frame's bridge and is dropped.
#include <string>
#include <string_view>

namespace app {

// 32 random hexadecimal digits; empty when no random bytes could be had.
std::string bridge_token();

// The script for this catalogue and token.
std::string bridge_script(std::string_view catalogue_bytes, std::string_view token);

// A post's wrapper members, as the bridge script writes them.
inline constexpr const char* bridge_token_member = "token";
inline constexpr const char* bridge_url_member = "url";
inline constexpr const char* bridge_body_member = "body";

// Whether a post came through this run's bridge from a document at home.
bool bridge_sender_accepted(std::string_view token_seen, std::string_view url_seen, std::string_view token,
                            std::string_view home);

// Delivers a batch of messages to the page, each as a "message" event; the
// argument "value" is a JSON array of the messages' compact texts (the
// engine's argument conversion has no null, so the page parses the text).
inline constexpr const char* delivery_script =
    "for (const data of JSON.parse(value)) "
    "window.chrome.webview.dispatchEvent(new MessageEvent('message', {data: data}));";

// Reads one chunk of the report archive; arguments "offset" and "count".
inline constexpr const char* read_chunk_script = "return window.readZipChunk(offset, count)";

}  // namespace app
