#include "receiver/relay/user_script.h"

#include "core/documents/unified_json_text.h"
#include "core/text/utf8_text.h"

namespace receiver {
namespace {

// The page's side of the bridge is fixed text: the page's scripts rely on
// exactly these names.
constexpr std::string_view script_head =
    "// WebKit file pages use opaque origins. A blob worker inherits the local receiver's origin.\n"
    "window.tessalineCameraWorkerURL = URL.createObjectURL(new Blob([";

constexpr std::string_view script_tail =
    "], {type:\"text/javascript\"}));\n"
    "const receiverEvents = new EventTarget();\n"
    "window.chrome = { webview: {\n"
    "    postMessage: m => window.webkit.messageHandlers.rtc.postMessage(m),\n"
    "    addEventListener: (...args) => receiverEvents.addEventListener(...args)\n"
    "}};\n"
    "window.receiveCommand = m => receiverEvents.dispatchEvent(new MessageEvent(\"message\", {data:m}));";

}  // namespace

std::optional<std::string> user_script(std::string_view worker_source) {
  if (!tessaline::core::valid_utf8(worker_source)) return std::nullopt;
  std::string script(script_head);
  tessaline::core::append_json_string(script, worker_source);
  script.append(script_tail);
  return script;
}

}  // namespace receiver
