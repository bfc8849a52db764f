#pragma once
// A whole toolkit-free window for the bridge and relay tests: the controller
// with a recording page, a cookie store holding a session, a scripted cloud
// that answers the session check, and the stand-in as its scan process.
#include <memory>
#include <string>

#include "app/controller/scanner_controller.h"
#include "app/support/app_fakes.h"
#include "app/support/manual_queue.h"
#include "app/support/standin.h"

namespace app_test {

inline constexpr const char* session_ready = R"({"type":"session","status":"ready","account":"maker@lab.test"})";

struct ScannerWindow {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  FakePage page;
  std::shared_ptr<FakeCookieStore> store = std::make_shared<FakeCookieStore>(queue);
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(queue);
  std::shared_ptr<app::CloudAccount> cloud =
      app::CloudAccount::create({"https://cloud.lab.test/", "cloud.lab.test"}, store, transport);
  std::shared_ptr<app::ScannerController> controller;

  explicit ScannerWindow(const std::filesystem::path& helper = standin_path()) {
    store->cookies = {session_cookie("lab-session")};
    transport->answer = [](const app::CloudRequest&) { return answered(200, ready_session); };
    controller = app::ScannerController::create(queue, page, cloud, home, helper);
  }

  ~ScannerWindow() {
    // Every child must be gone before the test ends: its reader holds it.
    controller->shutdown();
    queue->run_until([this] { return !controller->scan_running() && !controller->preform_running(); },
                     std::chrono::seconds(10));
  }

  void send(const std::string& json, app::SenderView view = app::SenderView::scanner) {
    controller->receive(view, app::parse_message(json));
  }

  // Runs the queue until n messages reached the page (or the limit passed).
  bool delivered(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return queue->run_until([&] { return page.delivered.size() >= n; }, limit);
  }

  // "ready" answered: the page is ready, its session posted and the preform
  // detection over; the page's record starts empty after it.
  void make_ready() {
    send(R"({"type":"ready"})");
    queue->run_until([this] { return !controller->preform_running() && !controller->operation_running(); },
                     std::chrono::seconds(10));
    page.delivered.clear();
  }

  bool scan_over(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return queue->run_until([this] { return !controller->scan_running(); }, limit);
  }
};

inline std::string scan_message(const std::string& target = "", const std::string& media = "false") {
  return R"({"type":"scan","target":")" + target + R"(","media":)" + media +
         R"(,"formlabsId":"lab-id","formlabsSecret":"lab-secret"})";
}

}  // namespace app_test
