#pragma once
// The page transport. The scanner view's main frame runs the bridge script
// at document start: it gives the page window.chrome.webview (postMessage to
// the app, "message" events from it) and answers the page's GET of
// "strings.json" from the catalogue bytes the app read at start. It wraps
// each post with this run's token (core/text/bridge_post.h); a post without
// it did not come through the main frame's bridge and is dropped.
#include <string>
#include <string_view>

namespace app {

// The script for this catalogue and token.
std::string bridge_script(std::string_view catalogue_bytes, std::string_view token);

// Delivers a batch of messages to the page, each as a "message" event; the
// argument "value" is a JSON array of the messages' compact texts (the
// engine's argument conversion has no null, so the page parses the text).
inline constexpr const char* delivery_script =
    "for (const data of JSON.parse(value)) "
    "window.chrome.webview.dispatchEvent(new MessageEvent('message', {data: data}));";

// Reads one chunk of the report archive; arguments "offset" and "count".
inline constexpr const char* read_chunk_script = "return window.readZipChunk(offset, count)";

}  // namespace app
