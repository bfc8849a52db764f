#pragma once
// The window controller's state and rules without the toolkit: the page
// bridge (which page messages are taken and what each one does, with one page
// operation at a time), the page transport's delivery rule, the scan and
// preform processes and the relay between the scan process and the page.
// The window layer feeds it the page's messages and implements PageSide;
// everything here runs on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cloud/cloud_account.h"
#include "app/controller/page_operation.h"
#include "app/controller/page_outbox.h"
#include "app/controller/page_side.h"
#include "app/message/message.h"
#include "app/process/scanner_process.h"
#include "app/queue/main_queue.h"

namespace app {

// Which web view a script message came from.
enum class SenderView { scanner, website };

class ScannerController : public std::enable_shared_from_this<ScannerController> {
 public:
  // home: the exact URL of the page; helperURL: the scan process executable.
  // The page side must outlive the controller.
  static std::shared_ptr<ScannerController> create(std::shared_ptr<MainQueue> queue, PageSide& page,
                                                   std::shared_ptr<CloudAccount> cloud, std::string home,
                                                   std::filesystem::path helperURL);

  // One message from the page's bridge, already known to come from the main
  // frame of a document at home. The body is what the page posted; a body
  // that is not an object with a string "type" is dropped like any message
  // that fails a rule, without a trace.
  void receive(SenderView view, Message body);

  // Delivers a message to the page unless the app is closing, the page has
  // not said "ready" yet, or the scanner view is not exactly at home. The
  // page takes messages a batch at a time (PageOutbox); the scan and preform
  // processes hand over their next message only while the page keeps up.
  void post(const Message& message);
  // {"type": "session", "status": key, "account": e-mail or ""}.
  void showSession(const CloudAccount::Status& status);

  // Starts the one preform detection of the run, unless one exists.
  void detectPreform();
  // The "scan" operation: field checks, session check, process start and
  // scan order; done is called when the scan has been started or refused.
  void startScan(Message message, std::shared_ptr<PageOperation> operation, std::function<void()> done);
  // The current scan process has exited: the page gets the scan's final message.
  void finishProcess();
  // Stops everything once, when the app terminates.
  void shutdown();

  // What the window layer's navigation rules and sign-in return read.
  bool pageReady() const { return pageReady_; }
  bool closing() const { return closing_; }
  std::int64_t authGeneration() const { return authGeneration_; }
  std::int64_t bump_auth_generation() { return ++authGeneration_; }
  const std::shared_ptr<CloudAccount>& cloud() const { return cloud_; }
  const std::string& home() const { return home_; }

  // For the window layer's and the tests' view of the gate.
  bool scan_running() const { return helper_ != nullptr; }
  bool preform_running() const { return preform_ != nullptr; }
  bool operation_running() const { return operation_ != nullptr; }
  std::optional<pid_t> scan_pid() const;
  // Messages posted that the page has not been handed yet.
  std::size_t page_backlog() const { return outbox_->waiting(); }

 private:
  ScannerController(std::shared_ptr<MainQueue> queue, PageSide& page, std::shared_ptr<CloudAccount> cloud,
                    std::string home, std::filesystem::path helperURL);

  // Page bridge
  void relayToScan(const Message& message);
  void askStop(std::string_view type);
  void runOperation(std::string_view type, Message message);
  void ready(const std::function<void()>& done);
  void endOperation(const std::shared_ptr<PageOperation>& operation);

  // Page transport
  void sendToPage(const std::vector<std::string>& batch, PageOutbox::Done done);
  // Whether a child's next message may be taken now: the page keeps up.
  bool pageHasRoom() const { return closing_ || outbox_->has_room(); }
  ScannerProcess::RoomCheck roomCheck();
  void resumeProcesses();

  // Scan relay
  void launchScan(const Message& scan);
  void relay(const Message& message);

  const std::shared_ptr<MainQueue> queue_;
  PageSide& page_;
  const std::shared_ptr<CloudAccount> cloud_;
  const std::string home_;
  const std::filesystem::path helperURL_;

  std::shared_ptr<PageOutbox> outbox_;
  std::shared_ptr<ScannerProcess> helper_;
  std::shared_ptr<ScannerProcess> preform_;
  std::shared_ptr<PageOperation> operation_;
  std::int64_t authGeneration_ = 0;
  bool pageReady_ = false;
  bool scanBegan_ = false;
  std::optional<Message> terminal_;
  std::optional<std::string> stopOutcome_;
  bool closing_ = false;
};

}  // namespace app
