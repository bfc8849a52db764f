#include "app/controller/scanner_controller.h"

namespace app {

std::shared_ptr<ScannerController> ScannerController::create(std::shared_ptr<MainQueue> queue, PageSide& page,
                                                             std::shared_ptr<CloudAccount> cloud, std::string home,
                                                             std::filesystem::path helperURL) {
  return std::shared_ptr<ScannerController>(
      new ScannerController(std::move(queue), page, std::move(cloud), std::move(home), std::move(helperURL)));
}

ScannerController::ScannerController(std::shared_ptr<MainQueue> queue, PageSide& page,
                                     std::shared_ptr<CloudAccount> cloud, std::string home,
                                     std::filesystem::path helperURL)
    : queue_(std::move(queue)),
      page_(page),
      cloud_(std::move(cloud)),
      home_(std::move(home)),
      helperURL_(std::move(helperURL)) {}

void ScannerController::post(const Message& message) {
  if (closing_ || !pageReady_ || page_.page_url() != home_) return;
  page_.deliver(message);
}

void ScannerController::showSession(const CloudAccount::Status& status) {
  const std::string account = status.session ? status.session->email : std::string();
  post(Message::of_type("session").with_text("status", status.key).with_text("account", account));
}

std::optional<pid_t> ScannerController::scan_pid() const {
  if (!helper_) return std::nullopt;
  return helper_->pid();
}

}  // namespace app
