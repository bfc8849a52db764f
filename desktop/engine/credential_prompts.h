#pragma once
// Turns a printer that waits for credentials into one AUTH prompt: the line
// on standard error, one answer read on a thread of its own, and the answer
// handed to the diagnostic service (or the printer skipped).
#include <unistd.h>

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "core/diagnostics/diagnostic_coordinator.h"
#include "core/model/printer_profile.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/engine/credential_response.h"
#include "desktop/engine/stop_signal.h"
#include "platform/diagnostics/diagnostic_service.h"

namespace desktop {

class CredentialPrompts {
 public:
  // Answers are read from `answer_fd` (standard input in the engine).
  explicit CredentialPrompts(int answer_fd = STDIN_FILENO);
  // Cancels a pending reader and waits for it (it wakes at once).
  ~CredentialPrompts();
  CredentialPrompts(const CredentialPrompts&) = delete;
  CredentialPrompts& operator=(const CredentialPrompts&) = delete;

  // An answer the printer's client could not use is asked for again this
  // many times; the next such answer skips the printer.
  static constexpr std::uint32_t max_asked_again = 2;

  // Main thread, once per loop while the session is active. Takes a
  // finished answer (an unusable one prints the same AUTH line again and
  // waits for the next), or opens a prompt for the first printer waiting for
  // credentials; without `interactive`, or after its third connection, that
  // printer is skipped instead. At most one prompt is pending. `located` is
  // the backend's list: printer id N is located[N - 1].
  void update(tessaline::platform::DiagnosticService& service, std::uint32_t session,
              const tessaline::core::DiagnosticCoordinatorSnapshot& snapshot,
              const std::vector<Located>& located, bool interactive);

  // Asks a pending reader to give up; the destructor still waits for it.
  void cancel() { stop_.raise(); }

 private:
  using Answer = std::unique_ptr<tessaline::core::PrinterProfile>;  // null: no credentials
  struct Reply {
    CredentialAnswer outcome = CredentialAnswer::refused;
    Answer answer;  // set when accepted
  };

  // Prints the printer's AUTH line and starts the reader of its answer.
  void open_prompt(std::uint32_t printer_id, const Located& printer);

  int answer_fd_;
  std::uint32_t printer_id_ = 0;
  std::uint32_t asked_again_ = 0;  // of the printer at the pending prompt
  StopSignal stop_;  // outlives pending_, whose release waits for the reader
  std::future<Reply> pending_;
};

// Hands an answer's credentials to the service, or skips the printer when
// there is no answer or the service refuses it. The answer's credentials are
// wiped either way: the service keeps its own copy.
void hand_over_answer(tessaline::platform::DiagnosticService& service, std::uint32_t session,
                      std::uint32_t printer_id, tessaline::core::PrinterProfile* answer);

}  // namespace desktop
