// The fixture's bridge to the test: every app message, and whatever the
// test asks to look at, goes to the test's recorder on the loopback of the
// test's own network namespace; the test's commands come back from it.
(function () {
  "use strict";
  const recorder = "http://127.0.0.1:47080";
  const bridge = window.chrome ? window.chrome.webview : undefined;
  const inFrame = window.top !== window;

  function record(kind, data) {
    return fetch(recorder + "/record", {method: "POST", headers: {"Content-Type": "text/plain"},
                                        body: JSON.stringify({kind: kind, page: location.pathname, data: data})})
      .catch(() => {});
  }
  window.record = record;
  // This load's own name for its command polls: a command is handed only to
  // the page loaded now, never to the poll of a page that has gone.
  const load = Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
  record("loaded", {url: location.href, bridge: bridge !== undefined, frame: inFrame, load: load});
  if (bridge === undefined || inFrame) return;

  // A flood of numbered "progress" messages is checked here instead of
  // being recorded one by one: window.flood (set by the test) counts them
  // and keeps the first place where a number is not the next one.
  window.flood = null;
  bridge.addEventListener("message", (event) => {
    const flood = window.flood;
    const data = event.data;
    if (flood !== null && data !== null && data.type === "progress" && typeof data.n === "number") {
      if (data.n !== flood.next && flood.gap === null) flood.gap = [flood.next, data.n];
      flood.next = data.n + 1;
      flood.count += 1;
      return;
    }
    record("app", event.data);
    const log = document.getElementById("log");
    if (log) log.textContent += JSON.stringify(event.data) + "\n";
  });
  window.addEventListener("keydown", (event) => {
    record("key", {key: event.key, ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey});
  });

  // The report archive the page hands out: the test's zip, or a broken
  // answer chosen by the test (window.chunkMode).
  let archive = null;
  window.chunkMode = "good";
  window.loadArchive = async function () {
    const response = await fetch(recorder + "/report.zip");
    archive = new Uint8Array(await response.arrayBuffer());
    return archive.length;
  };
  function base64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }
  window.readZipChunk = async function (offset, count) {
    record("chunk", {offset: offset, count: count, type: typeof offset});
    const bytes = archive.subarray(offset, offset + count);
    switch (window.chunkMode) {
      case "short": return base64(bytes.subarray(0, bytes.length - 1));
      case "null": return null;
      case "spaces": { const text = base64(bytes); return text.slice(0, 8) + " " + text.slice(8); }
      case "throw": throw new Error("no archive");
      default: return base64(bytes);
    }
  };

  const actions = {
    post: (command) => bridge.postMessage(command.message),
    run: (command) => (new Function("bridge", "record", command.code))(bridge, record),
  };
  async function poll() {
    for (;;) {
      let command = null;
      try {
        const response = await fetch(recorder + "/next?load=" + load);
        if (response.status === 200) command = await response.json();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      if (command === null) continue;
      try {
        const result = await actions[command.do](command);
        record("done", {id: command.id, result: result === undefined ? null : result});
      } catch (error) {
        record("done", {id: command.id, error: String(error)});
      }
    }
  }
  poll();
})();
