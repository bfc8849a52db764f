#pragma once
// Runs one diagnostic session at a time: the coordinator decides, the backend
// discovers and connects, the trace sink records. Other threads reach the
// service only through a small command queue and a published snapshot, both
// behind one mutex; all real work happens in tick, on the run loop's thread.
//
// Lock order: the service's mutex, then the trace sink's (events reads the
// sink while holding it). Nothing takes them the other way round.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/diagnostics/diagnostic_coordinator.h"
#include "core/model/printer_profile.h"
#include "core/trace/trace_sink.h"
#include "platform/diagnostics/diagnostic_backend.h"
#include "platform/diagnostics/diagnostic_request.h"
#include "platform/diagnostics/diagnostic_snapshot.h"

namespace tessaline::platform {

enum class DiagnosticCommandKind : std::uint32_t {
  start = 0,
  credentials = 1,
  skip = 2,
  cancel = 3,
};

class DiagnosticService {
 public:
  static constexpr std::size_t max_commands = 16;
  static constexpr std::size_t max_open_services = 1024;
  static constexpr std::size_t max_credential_bytes = 512;
  static constexpr std::size_t max_target_bytes = 15;  // dotted IPv4
  static constexpr std::uint64_t heartbeat_timeout_ms = 15000;
  static constexpr std::uint64_t recovery_window_ms = 8000;

  DiagnosticService(DiagnosticBackend& backend, core::TraceSink& sink);
  // Wipes every credential still held; does not stop the backend.
  ~DiagnosticService();
  DiagnosticService(const DiagnosticService&) = delete;
  DiagnosticService& operator=(const DiagnosticService&) = delete;

  // Any thread. The new session id, or 0 when the request is out of range or
  // a session is still active. The session runs from the next tick on.
  std::uint32_t start(const DiagnosticRequest& request);
  // Any thread. Hands the profile's api key, access code, HTTP user name,
  // HTTP password, serial and HTTP auth mode to a printer waiting for
  // credentials. The caller keeps (and wipes) its own profile.
  bool credentials(std::uint32_t session, std::uint32_t printer_id,
                   const core::PrinterProfile& profile);
  bool skip(std::uint32_t session, std::uint32_t printer_id);
  bool cancel(std::uint32_t session);
  // Any thread. Keeps the watchdog from cancelling an active session.
  bool heartbeat(std::uint32_t session);
  DiagnosticSnapshot snapshot() const;
  // The export thread: pages out the trace of the published trace session
  // (TraceSink::read); an empty batch for any other session or token.
  core::TraceBatch events(std::uint32_t session, std::uint64_t token, std::uint64_t ack,
                          std::uint64_t offset, std::uint64_t max_bytes);
  // The run loop's thread only: one step of the session at engine time now_ms.
  void tick(std::uint64_t now_ms);

 private:
  struct Command {
    DiagnosticCommandKind kind = DiagnosticCommandKind::cancel;
    std::uint32_t session = 0;
    std::uint32_t printer_id = 0;
    DiagnosticRequest request;
    core::PrinterProfile profile;  // credentials only
  };

  bool enqueue(Command& command);
  void run_command(const Command& command, std::uint64_t now_ms);
  void start_session(const Command& command, std::uint64_t now_ms);
  void apply_credentials(const Command& command);
  void watch(bool heartbeat_seen, std::uint64_t now_ms);
  void poll_discovery();
  void accept_discovery(DiagnosticDiscovery& discovery);
  bool take_sample(std::uint64_t now_ms);
  void sample(const core::PrinterSnapshot& snapshot, const core::TraceStatus& status,
              std::uint64_t now_ms);
  void note_identity(const core::PrinterProfile& identity);
  void emit_recovery_event(std::uint64_t now_ms);
  void step_coordinator(std::uint64_t now_ms, bool fresh);
  void begin_connection(const core::DiagnosticAction& action);
  bool open_trace(const DiagnosticCandidate& candidate, const core::DiagnosticAction& action);
  void refresh_working();
  void wipe_finished_candidates();
  DiagnosticCandidate* find_candidate(std::uint32_t printer_id);

  DiagnosticBackend& backend_;
  core::TraceSink& sink_;

  mutable std::mutex mutex_;  // guards the members up to and including heartbeat_
  DiagnosticSnapshot published_;
  std::vector<Command> queue_;  // reserved once, so secrets are never left in a freed buffer
  std::uint32_t sessions_ = 0;  // the last session id handed out
  bool heartbeat_ = false;

  // Touched only by tick.
  std::vector<Command> taken_;  // swapped with queue_ each tick
  core::DiagnosticCoordinator coordinator_;
  DiagnosticRequest request_;
  std::vector<DiagnosticCandidate> candidates_;
  core::DiagnosticAction connection_;
  DiagnosticSnapshot working_;
  bool discovery_done_ = true;
  std::uint64_t last_trace_dropped_ = 0;
  std::uint64_t watchdog_ms_ = 0;         // 0: off
  std::uint64_t recovery_ms_ = 0;         // end of the adapter-recovery window; 0: closed
  std::uint64_t recovery_newest_ms_ = 0;  // newest snapshot time seen while offline
};

}  // namespace tessaline::platform
