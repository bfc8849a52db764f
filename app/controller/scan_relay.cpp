// The scan's life inside the controller: the preform detection, the start of
// a scan, the relay that decides which of the scan process's messages reach
// the page and which one ends the scan, and the final message once the
// process has exited.
#include <array>
#include <string_view>
#include <utility>

#include "app/controller/scan_fields.h"
#include "app/controller/scanner_controller.h"

namespace app {
namespace {

// What a begun scan passes to the page unchanged until a stop is asked for.
constexpr std::array<std::string_view, 16> relayed_kinds = {
    "record",           "sdcpDiscovery", "anycubicDiscovery", "bonjourAdvertisement",
    "crealityLan",      "progress",      "formlabsProgress",  "formlabsOutcome",
    "cloudPrinter",     "cloudEvidence", "cameraProgress",    "cameraEvidence",
    "printer",          "result",        "gap",               "auth"};

bool relayed_kind(std::string_view type) {
  for (const std::string_view kind : relayed_kinds) {
    if (kind == type) return true;
  }
  return false;
}

Message denied(std::string_view status) { return std::move(Message::of_type("denied").with_text("status", status)); }

Message ended(std::string_view outcome) { return std::move(Message::of_type("end").with_text("outcome", outcome)); }

}  // namespace

void ScannerController::detectPreform() {
  if (closing_ || preform_) return;
  auto process = ScannerProcess::create(queue_, helperURL_, {"--detect-preform"});
  const std::weak_ptr<ScannerController> weak = weak_from_this();
  const StartResult started = process->start(
      [weak](const Message& message) {
        const auto self = weak.lock();
        if (self && message.type() == "preformAvailable") self->post(Message::of_type("preformAvailable"));
      },
      [weak] {
        if (const auto self = weak.lock()) self->preform_.reset();
      },
      roomCheck());
  if (started != StartResult::started) {
    process->stop(true);  // the page is never told; the detection is simply absent
    return;
  }
  preform_ = std::move(process);
}

void ScannerController::startScan(Message message, std::shared_ptr<PageOperation> operation,
                                  std::function<void()> done) {
  if (!scan_fields_valid(message)) {
    post(denied("targetError"));
    done();
    return;
  }
  // The scan message holds the cloud id's secret: it is wiped when the
  // last holder lets it go.
  auto scan = std::make_shared<Message>(std::move(message));
  cloud_->verify([weak = weak_from_this(), scan, operation = std::move(operation),
                  done = std::move(done)](CloudAccount::Status status) {
    const auto self = weak.lock();
    if (!self) {
      done();
      return;
    }
    self->showSession(status);
    if (self->closing_ || operation->cancelled()) {
      done();
      return;
    }
    if (!status.session) {
      self->post(denied(status.key));
      done();
      return;
    }
    self->launchScan(*scan);
    done();
  });
}

void ScannerController::launchScan(const Message& scan) {
  auto process = ScannerProcess::create(queue_, helperURL_, {});
  helper_ = process;
  scanBegan_ = false;
  terminal_.reset();
  stopOutcome_.reset();

  // Neither the controller nor the process is kept alive by its callbacks;
  // a late message or exit of a process that is no longer current is void.
  const std::weak_ptr<ScannerController> weak = weak_from_this();
  const std::weak_ptr<ScannerProcess> weak_process = process;
  const StartResult started = process->start(
      [weak, weak_process](const Message& message) {
        const auto self = weak.lock();
        const auto current = weak_process.lock();
        if (self && current && self->helper_ == current) self->relay(message);
      },
      [weak, weak_process] {
        const auto self = weak.lock();
        const auto current = weak_process.lock();
        if (self && current && self->helper_ == current) self->finishProcess();
      },
      roomCheck());
  if (started != StartResult::started) {
    process->stop(true);
    finishProcess();
    return;
  }
  Message order = Message::of_type("scan");
  order.with_copy("target", scan.member("target"))
      .with_copy("media", scan.member("media"))
      .with_copy("formlabsId", scan.member("formlabsId"))
      .with_copy("formlabsSecret", scan.member("formlabsSecret"));
  if (process->send(order) != SendResult::sent) {
    process->stop(true);
    finishProcess();
  }
}

void ScannerController::relay(const Message& message) {
  if (terminal_) return;  // after the final message nothing else passes
  const std::optional<std::string_view> type = message.type();
  if (!type) return;
  if (!scanBegan_) {
    if (*type == "begin") {
      scanBegan_ = true;
      post(message);
    } else if (*type == "denied") {
      terminal_ = message.copy();  // told once the process has exited
    }
    return;
  }
  if (*type == "end") {
    terminal_ = stopOutcome_ ? ended(*stopOutcome_) : message.copy();
  } else if (relayed_kind(*type) && !stopOutcome_) {
    post(message);
  }
}

void ScannerController::finishProcess() {
  // The operation gate opens again. A process let go of before its exit (its
  // scan order could not be written) is no longer held for the page, so it
  // is still read to its end and reaped.
  if (const std::shared_ptr<ScannerProcess> process = std::exchange(helper_, nullptr)) process->release();
  if (terminal_) {
    post(*terminal_);
  } else if (scanBegan_) {
    post(ended(stopOutcome_ ? *stopOutcome_ : "failed"));
  } else {
    post(denied("failed"));
  }
  terminal_.reset();
}

void ScannerController::shutdown() {
  if (closing_) return;
  closing_ = true;
  ++authGeneration_;
  if (operation_) operation_->cancel();
  if (helper_) {
    helper_->send(Message::of_type("cancel"));  // a failure changes nothing: the kill follows
    helper_->stop(true);
  }
  if (preform_) preform_->stop(true);
  // Nothing reaches the page any more: what waits for it goes, and the
  // children's last lines are read to their end without waiting for it.
  outbox_->clear();
  resumeProcesses();
}

}  // namespace app
