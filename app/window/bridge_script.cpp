/*
 * Builds the page's script by joining three fixed pieces around the token and the catalogue in
 * Base64. Once run, the script gives the page an object to post through and replaces fetch, so
 * that the catalogue is answered from memory and other requests go on to the page's earlier fetch.
 */
#include "app/window/bridge_script.h"

#include "app/window/base64_text.h"

namespace app {
namespace {

// Ends inside an open JavaScript string that script_middle closes. The token goes in unescaped, so
// it must hold no quote, backslash or line break.
constexpr std::string_view script_head = R"JS((function () {
  "use strict";
  const token = ")JS";

constexpr std::string_view script_middle = R"JS(";
  const handler = window.webkit.messageHandlers.scanner;
  const send = handler.postMessage.bind(handler);
  const webview = new EventTarget();
  webview.postMessage = function (message) {
    send({token: token, url: String(window.location.href), body: message});
  };
  window.chrome = {webview: webview};

  const catalogueUrl = new URL("strings.json", window.location.href).href;
  const text = atob(")JS";

// atob yields one character per byte, so copying the character codes restores the exact catalogue
// bytes, multi-byte UTF-8 included.
constexpr std::string_view script_tail = R"JS(");
  const catalogue = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) catalogue[i] = text.charCodeAt(i);
  const pageFetch = globalThis.fetch;
  globalThis.fetch = function (input, init) {
    if (typeof input === "string") {
      let url = null;
      try {
        url = new URL(input, window.location.href).href;
      } catch (error) {
        url = null;
      }
      const method = init === undefined || init === null ? undefined : init.method;
      if (url === catalogueUrl && (method === undefined || method === "GET")) {
        return Promise.resolve(new Response(catalogue, {headers: {"Content-Type": "application/json"}}));
      }
    }
    return pageFetch.apply(this, arguments);
  };
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view catalogue_bytes, std::string_view token) {
  std::string script(script_head);
  script += token;
  script += script_middle;
  script += base64_encode(catalogue_bytes);
  script += script_tail;
  return script;
}

}  // namespace app
