#pragma once
// Recording stand-ins for what the window layer gives the toolkit-free app:
// the page side, the web engine's cookie store, and a scripted cloud
// transport. They answer through the main queue, as the real ones do.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud_transport.h"
#include "app/cloud/cookie_store.h"
#include "app/controller/page_side.h"
#include "app/queue/main_queue.h"
#include "core/text/secure_wipe.h"

namespace app_test {

inline constexpr const char* home = "file:///opt/tessaline/ui/index.html";

struct FakePage : app::PageSide {
  std::optional<std::string> url = std::string(home);
  bool panel = false;
  bool browser_opens = true;
  std::vector<std::string> delivered;  // compact JSON, in order
  std::vector<std::string> sign_in_urls;
  std::vector<std::string> browser_urls;
  struct Export {
    std::string type;
    std::string message;
    std::shared_ptr<const app::PageOperation> operation;
    std::function<void(bool)> done;
  };
  std::vector<Export> exports;

  // A slow page: batches stay unrun until the test finishes them.
  bool hold_batches = false;
  std::vector<std::size_t> batches;  // the size of each batch handed over
  std::vector<std::function<void()>> unrun;

  void deliver(const std::vector<std::string>& messages, std::function<void()> done) override {
    delivered.insert(delivered.end(), messages.begin(), messages.end());
    batches.push_back(messages.size());
    if (hold_batches) {
      unrun.push_back(std::move(done));
    } else {
      done();
    }
  }
  // Runs the oldest batch the page holds; false when it holds none.
  bool run_batch() {
    if (unrun.empty()) return false;
    const std::function<void()> done = std::move(unrun.front());
    unrun.erase(unrun.begin());
    done();
    return true;
  }
  std::optional<std::string> page_url() const override { return url; }
  bool panel_shown() const override { return panel; }
  void show_sign_in(const std::string& sign_in) override {
    panel = true;
    sign_in_urls.push_back(sign_in);
  }
  bool open_browser(const std::string& target) override {
    browser_urls.push_back(target);
    return browser_opens;
  }
  void export_report(std::string_view type, app::Message message, std::shared_ptr<const app::PageOperation> operation,
                     std::function<void(bool)> done) override {
    exports.push_back({std::string(type), message.compact(), std::move(operation), std::move(done)});
  }
};

struct FakeCookieStore : app::CookieStore {
  explicit FakeCookieStore(std::shared_ptr<app::MainQueue> main) : queue(std::move(main)) {}
  std::shared_ptr<app::MainQueue> queue;
  std::vector<app::Cookie> cookies;
  int reads = 0;
  int removals = 0;

  void all_cookies(std::function<void(std::vector<app::Cookie>)> done) override {
    ++reads;
    queue->now([copy = cookies, done] { done(copy); });
  }
  void remove_all_data(std::function<void()> done) override {
    ++removals;
    cookies.clear();
    queue->now(done);
  }
};

inline app::Cookie session_cookie(const std::string& value, const std::string& domain = "cloud.lab.test") {
  return {"session", value, domain, "/", std::nullopt};
}

// Answers every request with answer(request); keeps what was sent.
struct ScriptedTransport : app::CloudTransport {
  explicit ScriptedTransport(std::shared_ptr<app::MainQueue> main) : queue(std::move(main)) {}
  std::shared_ptr<app::MainQueue> queue;
  std::function<app::CloudResponse(const app::CloudRequest&)> answer;
  std::vector<app::CloudRequest> sent;  // copies taken before the values were wiped

  void perform(app::CloudRequest request, std::function<void(app::CloudResponse)> done) override {
    sent.push_back(request);
    app::CloudResponse response = answer ? answer(request) : app::CloudResponse{};
    for (auto& header : request.headers) tessaline::core::wipe_string(header.second);
    queue->now([response, done] { done(response); });
  }

  // The value of a header of the last request; nothing when it was absent.
  std::optional<std::string> header(const std::string& name) const {
    if (sent.empty()) return std::nullopt;
    for (const auto& [key, value] : sent.back().headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

inline app::CloudResponse answered(long status, std::string body) {
  return {app::CloudFetch::answered, status, std::move(body)};
}

inline constexpr const char* ready_session =
    R"({"authenticated":true,"email":"maker@lab.test","csrf_token":"lab-token-1","plan":"x"})";

}  // namespace app_test
