#pragma once
// The window as the navigation rules and the report export see it, recorded:
// what reached the page, the account panel, the save sheet and its answer,
// the page's archive chunks and the files written. Answers come through the
// main queue, as the toolkit's do.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/scanner_controller.h"
#include "app/support/app_fakes.h"
#include "app/support/manual_queue.h"
#include "app/window/base64_text.h"
#include "app/window/window_side.h"

namespace app_test {

struct FakeWindowSide : app::WindowSide {
  explicit FakeWindowSide(std::shared_ptr<ManualQueue> main) : queue(std::move(main)) {}
  std::shared_ptr<ManualQueue> queue;

  std::optional<std::string> url = std::string(home);
  bool panel = false;
  int panel_closes = 0;
  std::vector<std::string> delivered;

  // The save sheet's answer; nothing: dismissed.
  std::optional<std::string> save_answer = std::string("/reports/chosen.zip");
  std::vector<std::string> save_names;
  std::function<void()> on_save_sheet;  // runs while the sheet is up: a test may change the page meanwhile
  // The page's archive and how it answers a read.
  std::string archive;
  std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t count)> answer_chunk;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
  std::function<void()> on_read;  // runs before each answer: a test may change the page meanwhile
  bool write_works = true;
  std::map<std::string, std::string> written;

  void deliver(const std::vector<std::string>& messages, std::function<void()> done) override {
    delivered.insert(delivered.end(), messages.begin(), messages.end());
    queue->now(std::move(done));
  }
  std::optional<std::string> page_url() const override { return url; }
  bool panel_shown() const override { return panel; }
  void show_sign_in(const std::string&) override { panel = true; }
  bool open_browser(const std::string&) override { return true; }
  void export_report(std::string_view, app::Message, std::shared_ptr<const app::PageOperation>,
                     std::function<void(bool)> done) override {
    done(false);
  }

  void close_account_panel() override {
    panel = false;
    ++panel_closes;
  }
  void ask_save_path(const std::string& file_name, std::function<void(std::optional<std::string>)> done) override {
    save_names.push_back(file_name);
    if (on_save_sheet) on_save_sheet();
    queue->now([done, answer = save_answer] { done(answer); });
  }
  void read_archive_chunk(std::uint64_t offset, std::uint64_t count,
                          std::function<void(std::optional<std::string>)> done) override {
    reads.emplace_back(offset, count);
    if (on_read) on_read();
    std::optional<std::string> chunk = answer_chunk ? answer_chunk(offset, count)
                                                    : std::optional<std::string>(app::base64_encode(
                                                          std::string_view(archive).substr(offset, count)));
    queue->now([done, chunk] { done(chunk); });
  }
  bool write_file_atomically(const std::string& path, const std::string& bytes) override {
    if (!write_works) return false;
    written[path] = bytes;
    return true;
  }
};

// A controller beside the fake window, with a cloud that answers the
// session check from a script.
struct WindowBench {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<FakeWindowSide> side = std::make_shared<FakeWindowSide>(queue);
  std::shared_ptr<FakeCookieStore> store = std::make_shared<FakeCookieStore>(queue);
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(queue);
  std::shared_ptr<app::CloudAccount> cloud =
      app::CloudAccount::create({"https://cloud.lab.test/", "cloud.lab.test"}, store, transport);
  std::shared_ptr<app::ScannerController> controller =
      app::ScannerController::create(queue, *side, cloud, home, "/nonexistent/qv-scanner-host");

  WindowBench() {
    store->cookies = {session_cookie("lab-session")};
    transport->answer = [](const app::CloudRequest&) { return answered(200, ready_session); };
  }

  // The page said "ready" (so posts reach it) and its record starts empty.
  void make_ready() {
    controller->receive(app::SenderView::scanner, app::parse_message(R"({"type":"ready"})"));
    queue->run_until([this] { return !controller->operation_running(); }, std::chrono::seconds(5));
    side->delivered.clear();
  }

  void signed_out() {
    store->cookies.clear();
  }
};

}  // namespace app_test
