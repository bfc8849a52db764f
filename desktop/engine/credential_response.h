#pragma once
// Reading one credential answer for a printer that waits at an AUTH prompt:
// one JSON object on one line, checked for the printer's protocol before any
// of it reaches the profile.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/model/printer_profile.h"
#include "core/model/printer_protocol.h"
#include "desktop/engine/stop_signal.h"

namespace desktop {

// Longest answer line, newline not counted. A longer line is refused and
// read to its end, so that it cannot pass for the next printer's answer.
inline constexpr std::size_t credential_answer_max_bytes = 4095;

// Reads one answer line from `fd` and checks it for the printer. True when
// the answer names `printer_id`, does not skip it, and carries credentials of
// the right mode and form for `protocol` (and, for Digest, a user name the
// PrusaLink client takes: at most 64 bytes); they are then in `profile`'s
// credential members (the caller wipes them once used). On false the profile
// is left as it was. Never reads past the line's newline. Gives up within
// about 100 ms once `stop` is set, so a run can end while the parent keeps
// the descriptor open without answering.
bool credential_response(int fd, std::uint32_t printer_id,
                         tessaline::core::PrinterProtocol protocol,
                         tessaline::core::PrinterProfile& profile, const std::atomic<bool>& stop);

// The same, reading standard input.
bool credential_response(std::uint32_t printer_id, tessaline::core::PrinterProtocol protocol,
                         tessaline::core::PrinterProfile& profile, const std::atomic<bool>& stop);

// How an answer ended.
enum class CredentialAnswer {
  accepted,   // the credentials are in the profile
  refused,    // no answer, a skip, or an answer that is wrong in itself
  ask_again,  // well formed, but the printer's client could not use it
};

// What a prompt's reader runs: credential_response, telling apart the
// answer that is well formed but that the printer's client would refuse (a
// Digest user name longer than the PrusaLink client takes): ask_again, with
// the profile left as it was, so the user can be asked again rather than
// the connection failing without a word. Sleeps until the line arrives or
// `stop` is raised, which ends the read at once (a signal without a
// descriptor is looked at every 100 ms).
CredentialAnswer read_credential_answer(int fd, std::uint32_t printer_id,
                                        tessaline::core::PrinterProtocol protocol,
                                        tessaline::core::PrinterProfile& profile,
                                        const StopSignal& stop);

}  // namespace desktop
