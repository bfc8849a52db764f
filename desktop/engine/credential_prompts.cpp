/*
 * Runs a small state machine, polled by the engine, in which a valid pending_ means that a prompt
 * is open. One call opens a prompt and starts its reader; later calls return at once until the
 * reader is done, then ask again, hand the answer over or skip. The reader thread shares only the
 * stop signal with the object and gives its result back through the future.
 */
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

// A printer that is absent from the snapshot counts as no longer waiting.
bool still_waiting(const tessaline::core::DiagnosticCoordinatorSnapshot& snapshot,
                   std::uint32_t printer_id) {
  for (const DiagnosticPrinterResult& result : snapshot.results) {
    if (result.printer_id == printer_id) {
      return result.state == DiagnosticPrinterState::auth_required;
    }
  }
  return false;
}

}  // namespace

CredentialPrompts::CredentialPrompts(int answer_fd) : answer_fd_(answer_fd) {}

CredentialPrompts::~CredentialPrompts() {
  // A parent may keep standard input open without ever answering: the run
  // must still end.
  stop_.raise();
  // get() leaves the future invalid, so this is true only for a reader whose answer nobody has
  // taken.
  if (!pending_.valid()) return;
  pending_.wait();
  try {
    Reply reply = pending_.get();
    if (reply.answer) tessaline::core::wipe_credentials(*reply.answer);
  } catch (...) {
    // The reader's failure means no answer, and nothing to wipe.
  }
}

void CredentialPrompts::update(tessaline::platform::DiagnosticService& service,
                               std::uint32_t session,
                               const tessaline::core::DiagnosticCoordinatorSnapshot& snapshot,
                               const std::vector<Located>& located, bool interactive) {
  if (pending_.valid()) {
    // A zero wait only asks for the state and keeps the main loop from blocking on the user.
    if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    // Taking the result also clears pending_, which is what allows another prompt to open.
    const Reply reply = pending_.get();
    // The printer may have moved on while the user typed, so its state is checked again. With a
    // limit of 2, the first and second unusable answers reopen the prompt and the third falls
    // through to the skip.
    if (reply.outcome == CredentialAnswer::ask_again && asked_again_ < max_asked_again &&
        still_waiting(snapshot, printer_id_) && printer_id_ <= located.size()) {
      ++asked_again_;
      open_prompt(printer_id_, located[printer_id_ - 1]);
      return;
    }
    // Null for any outcome but accepted, which makes the handover skip the printer.
    hand_over_answer(service, session, printer_id_, reply.answer.get());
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
  // The id is checked on both sides because it indexes located as id - 1; 0 would wrap around.
  if (!interactive || !attempts_left || printer_id == 0 || printer_id > located.size()) {
    service.skip(session, printer_id);
    return;
  }

  // Reset only for a newly chosen printer; the path that asks again must keep its count.
  asked_again_ = 0;
  open_prompt(printer_id, located[printer_id - 1]);
}

void CredentialPrompts::open_prompt(std::uint32_t printer_id, const Located& printer) {
  const PrinterProtocol protocol = printer.identity.protocol;
  printer_id_ = printer_id;
  status_line("AUTH", printer_id, protocol, printer.endpoint, std::string(), std::string(),
              nullptr, "");
  // Id and protocol are captured by value, since the reader can outlive the call and the caller's
  // list. The launch policy forces a thread; a deferred task would never become ready under the
  // zero wait.
  pending_ = std::async(std::launch::async, [fd = answer_fd_, printer_id, protocol, this]() {
    // The profile stays in one place from the read to its wipe: a moved
    // string could leave a short secret behind in the buffer it came from.
    Reply reply;
    reply.answer = std::make_unique<PrinterProfile>();
    reply.outcome = read_credential_answer(fd, printer_id, protocol, *reply.answer, stop_);
    if (reply.outcome != CredentialAnswer::accepted) reply.answer.reset();
    return reply;
  });
}

void hand_over_answer(tessaline::platform::DiagnosticService& service, std::uint32_t session,
                      std::uint32_t printer_id, PrinterProfile* answer) {
  // Stays false both without an answer and when the service refuses one, so a single skip covers
  // the two cases.
  bool handed = false;
  if (answer != nullptr) {
    handed = service.credentials(session, printer_id, *answer);
    tessaline::core::wipe_credentials(*answer);
  }
  if (!handed) service.skip(session, printer_id);
}

}  // namespace desktop
