/*
 * Wires the controller to its outbox and guards what reaches the page. A message passes post(),
 * waits in the outbox as JSON and leaves through sendToPage(), which checks the page again. When
 * the outbox has room, the processes resume delivery.
 */
#include "app/controller/scanner_controller.h"

namespace app {

std::shared_ptr<ScannerController> ScannerController::create(std::shared_ptr<MainQueue> queue, PageSide& page,
                                                             std::shared_ptr<CloudAccount> cloud, std::string home,
                                                             std::filesystem::path helperURL) {
  std::shared_ptr<ScannerController> controller(
      new ScannerController(std::move(queue), page, std::move(cloud), std::move(home), std::move(helperURL)));
  // The outbox is made after the constructor because its callbacks need a weak pointer, which
  // exists only once a shared_ptr owns the controller. A strong one would form a cycle, as the
  // controller holds the outbox.
  const std::weak_ptr<ScannerController> weak = controller;
  controller->outbox_ = PageOutbox::create(
      [weak](const std::vector<std::string>& batch, PageOutbox::Done done) {
        const auto self = weak.lock();
        // Calling done still matters here: the outbox sends no further batch until it is told that
        // this one ended.
        if (!self) return done();
        self->sendToPage(batch, std::move(done));
      },
      [weak] {
        if (const auto self = weak.lock()) self->resumeProcesses();
      });
  return controller;
}

ScannerController::ScannerController(std::shared_ptr<MainQueue> queue, PageSide& page,
                                     std::shared_ptr<CloudAccount> cloud, std::string home,
                                     std::filesystem::path helperURL)
    : queue_(std::move(queue)),
      page_(page),
      cloud_(std::move(cloud)),
      home_(std::move(home)),
      helperURL_(std::move(helperURL)) {}

// Messages are dropped, not kept for later, while the page is not ready, shows another URL or the
// controller is closing.
void ScannerController::post(const Message& message) {
  if (closing_ || !pageReady_ || page_.page_url() != home_) return;
  std::string json = message.compact();
  if (!json.empty()) outbox_->push(std::move(json));
}

// A batch refused here is lost but reported as done, so the queue moves on instead of stalling.
void ScannerController::sendToPage(const std::vector<std::string>& batch, PageOutbox::Done done) {
  // The rule holds when the batch leaves as much as when it was posted.
  if (closing_ || page_.page_url() != home_) return done();
  page_.deliver(batch, std::move(done));
}

ScannerProcess::RoomCheck ScannerController::roomCheck() {
  // A controller that is gone takes nothing more: the child is not held.
  return [weak = weak_from_this()] {
    const auto self = weak.lock();
    return !self || self->pageHasRoom();
  };
}

void ScannerController::resumeProcesses() {
  if (helper_) helper_->resume_delivery();
  if (preform_) preform_->resume_delivery();
}

// Without a session the account text is empty, so the page gets both fields either way.
void ScannerController::showSession(const CloudAccount::Status& status) {
  const std::string account = status.session ? status.session->email : std::string();
  post(Message::of_type("session").with_text("status", status.key).with_text("account", account));
}

std::optional<pid_t> ScannerController::scan_pid() const {
  if (!helper_) return std::nullopt;
  return helper_->pid();
}

}  // namespace app
