#include "receiver/relay/user_script.h"

#include <algorithm>

#include "core/documents/unified_json_text.h"
#include "core/text/hex_text.h"
#include "core/text/utf8_text.h"

namespace receiver {
namespace {

// The page's side of the bridge is fixed text: the page's scripts rely on
// exactly these names.
constexpr std::string_view script_head =
    "// WebKit file pages use opaque origins. A blob worker inherits the local receiver's origin.\n"
    "window.tessalineCameraWorkerURL = URL.createObjectURL(new Blob([";

// The token sits in a closure that no page script can read; the handler's
// postMessage is bound before any page script runs, so the page cannot
// catch the wrapper on its way.
constexpr std::string_view script_middle =
    "], {type:\"text/javascript\"}));\n"
    "const receiverEvents = new EventTarget();\n"
    "(() => {\n"
    "  const token = \"";

constexpr std::string_view script_tail =
    "\";\n"
    "  const handler = window.webkit.messageHandlers.rtc;\n"
    "  const send = handler.postMessage.bind(handler);\n"
    "  window.chrome = { webview: {\n"
    "    postMessage: m => send({token: token, url: window.location.href, body: m}),\n"
    "    addEventListener: (...args) => receiverEvents.addEventListener(...args)\n"
    "  }};\n"
    "})();\n"
    "window.receiveCommand = m => receiverEvents.dispatchEvent(new MessageEvent(\"message\", {data:m}));";

}  // namespace

std::optional<std::string> user_script(std::string_view worker_source, std::string_view token) {
  if (!tessaline::core::valid_utf8(worker_source)) return std::nullopt;
  if (token.empty() || !std::all_of(token.begin(), token.end(), tessaline::core::hex_digit)) return std::nullopt;
  std::string script(script_head);
  tessaline::core::append_json_string(script, worker_source);
  script.append(script_middle);
  script.append(token);
  script.append(script_tail);
  return script;
}

}  // namespace receiver
