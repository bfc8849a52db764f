// The page bridge: which of the page's messages the app takes and what each
// one does. "ack", "credential", "cancel", "viewError" and "register" act at
// once; every other type is a page operation behind the gate.
#include "app/controller/scanner_controller.h"

namespace app {

void ScannerController::receive(SenderView view, Message body) {
  if (closing_ || view != SenderView::scanner) return;
  if (page_.page_url() != home_) return;
  const std::optional<std::string_view> type = body.type();
  if (!type) return;

  if (*type == "ack" || *type == "credential") {
    relayToScan(body);
  } else if (*type == "cancel" || *type == "viewError") {
    askStop(*type);
  } else if (*type == "register") {
    if (!page_.open_browser(cloud_->origin().endpoint("auth/register"))) post(Message::of_type("registerError"));
  } else if (!operation_ && !helper_ && !page_.panel_shown()) {
    // The page waits for the answer to one request before it sends the
    // next; a request beyond that is dropped, not queued.
    const std::string kind(*type);
    runOperation(kind, std::move(body));
  }
}

void ScannerController::relayToScan(const Message& message) {
  if (stopOutcome_ || !helper_) return;
  if (helper_->send(message) != SendResult::sent) helper_->stop(true);
}

void ScannerController::askStop(std::string_view type) {
  stopOutcome_ = type == "cancel" ? "cancelled" : "failed";
  if (!helper_) return;
  helper_->send(Message::of_type(type));  // a failed write changes nothing: the stop follows anyway
  helper_->stop(false);
}

void ScannerController::runOperation(std::string_view type, Message message) {
  const auto operation = std::make_shared<PageOperation>();
  operation_ = operation;
  const std::function<void()> done = [weak = weak_from_this(), operation] {
    if (const auto self = weak.lock()) self->endOperation(operation);
  };

  if (type == "ready") {
    ready(done);
  } else if (type == "login") {
    page_.show_sign_in(cloud_->origin().endpoint("auth/login"));
    done();
  } else if (type == "logout") {
    ++authGeneration_;  // a pending sign-in return is void
    cloud_->clear([weak = weak_from_this(), done] {
      if (const auto self = weak.lock()) self->showSession(CloudAccount::Status::word(status_word::sign_first));
      done();
    });
  } else if (type == "scan") {
    startScan(std::move(message), operation, done);
  } else if (type == "save" || type == "upload") {
    page_.export_report(type, std::move(message), operation, [weak = weak_from_this(), done](bool succeeded) {
      const auto self = weak.lock();
      if (self && !succeeded) self->post(Message::of_type("action").with_text("status", "actionError"));
      done();
    });
  } else {
    done();
  }
}

void ScannerController::ready(const std::function<void()>& done) {
  if (pageReady_) {
    done();
    return;
  }
  pageReady_ = true;
  cloud_->verify([weak = weak_from_this(), done](CloudAccount::Status status) {
    if (const auto self = weak.lock()) {
      self->showSession(status);
      self->detectPreform();
    }
    done();
  });
}

void ScannerController::endOperation(const std::shared_ptr<PageOperation>& operation) {
  if (operation_ == operation) operation_.reset();
}

}  // namespace app
