#include "desktop/engine/credential_prompts.h"

#include <chrono>
#include <string>

#include "core/text/secure_wipe.h"
#include "desktop/engine/credential_response.h"
#include "desktop/lines/status_lines.h"

namespace desktop {
namespace {

using tessaline::core::DiagnosticPrinterResult;
using tessaline::core::DiagnosticPrinterState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;

}  // namespace

CredentialPrompts::CredentialPrompts(int answer_fd) : answer_fd_(answer_fd) {}

CredentialPrompts::~CredentialPrompts() {
  // A parent may keep standard input open without ever answering: the run
  // must still end.
  stop_.store(true);
  if (!pending_.valid()) return;
  pending_.wait();
  try {
    Answer answer = pending_.get();
    if (answer) tessaline::core::wipe_credentials(*answer);
  } catch (...) {
    // The reader's failure means no answer, and nothing to wipe.
  }
}

void CredentialPrompts::update(tessaline::platform::DiagnosticService& service,
                               std::uint32_t session,
                               const tessaline::core::DiagnosticCoordinatorSnapshot& snapshot,
                               const std::vector<Located>& located, bool interactive) {
  if (pending_.valid()) {
    if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const Answer answer = pending_.get();
    hand_over_answer(service, session, printer_id_, answer.get());
    return;
  }

  const DiagnosticPrinterResult* waiting = nullptr;
  for (const DiagnosticPrinterResult& result : snapshot.results) {
    if (result.state == DiagnosticPrinterState::auth_required) {
      waiting = &result;
      break;
    }
  }
  if (waiting == nullptr) return;
  const std::uint32_t printer_id = waiting->printer_id;
  const bool attempts_left =
      waiting->attempts <= tessaline::core::DiagnosticCoordinator::max_credential_attempts;
  if (!interactive || !attempts_left || printer_id == 0 || printer_id > located.size()) {
    service.skip(session, printer_id);
    return;
  }

  const Located& printer = located[printer_id - 1];
  const PrinterProtocol protocol = printer.identity.protocol;
  printer_id_ = printer_id;
  status_line("AUTH", printer_id, protocol, printer.endpoint, std::string(), std::string(),
              nullptr, "");
  pending_ = std::async(std::launch::async, [fd = answer_fd_, printer_id, protocol, this]() {
    // The profile stays in one place from the read to its wipe: a moved
    // string could leave a short secret behind in the buffer it came from.
    Answer answer = std::make_unique<PrinterProfile>();
    if (!credential_response(fd, printer_id, protocol, *answer, stop_)) answer.reset();
    return answer;
  });
}

void hand_over_answer(tessaline::platform::DiagnosticService& service, std::uint32_t session,
                      std::uint32_t printer_id, PrinterProfile* answer) {
  bool handed = false;
  if (answer != nullptr) {
    handed = service.credentials(session, printer_id, *answer);
    tessaline::core::wipe_credentials(*answer);
  }
  if (!handed) service.skip(session, printer_id);
}

}  // namespace desktop
