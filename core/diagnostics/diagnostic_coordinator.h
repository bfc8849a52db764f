#pragma once
// The state machine of one diagnostic session. It keeps the printers that
// discovery added and works them one at a time in that order (connect,
// observe, stop, drain the trace), returning on every tick the one action the
// service must carry out. Pure: no clock, no lock, no I/O; every time is the
// caller's engine-clock milliseconds, and a call that names another session,
// connection token or printer is refused without changing anything.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostics/diagnostic_coverage.h"
#include "core/model/printer_snapshot.h"

namespace tessaline::core {

enum class DiagnosticPhase : std::uint32_t {
  idle = 0,                  // no session started yet
  discovering = 1,           // discovery has not completed
  testing = 2,               // some printer is queued or being worked
  awaiting_credentials = 3,  // only printers waiting for credentials remain
  complete = 4,              // every printer reached a final state
  cancelled = 5,             // cancelled, and no printer is being worked
};

enum class DiagnosticPrinterState : std::uint32_t {
  queued = 0,
  connecting = 1,
  observing = 2,
  draining = 3,
  auth_required = 4,
  complete = 5,
  failed = 6,
  skipped = 7,
};

// The state's name on the RESULT line; "unknown" for any other value.
std::string_view diagnostic_printer_state_name(DiagnosticPrinterState state);

enum class DiagnosticActionKind : std::uint32_t {
  none = 0,
  connect = 1,     // begin a connection to the action's printer
  stop = 2,        // stop the backend's connection
  drop_trace = 3,  // drop the trace backlog of the current trace session
};

struct DiagnosticAction {
  DiagnosticActionKind kind = DiagnosticActionKind::none;
  std::uint32_t printer_id = 0;  // 0 when no printer is current
  std::uint64_t token = 0;       // session << 32 | connection counter (from 1)
};

struct DiagnosticPrinterResult {
  std::uint32_t printer_id = 0;
  DiagnosticPrinterState state = DiagnosticPrinterState::queued;
  DiagnosticCoverage coverage;
  std::uint32_t attempts = 0;       // connections begun for this printer
  std::uint64_t slow_exports = 0;   // drains that timed out
};

struct DiagnosticCoordinatorSnapshot {
  std::uint32_t session = 0;
  DiagnosticPhase phase = DiagnosticPhase::idle;
  std::vector<DiagnosticPrinterResult> results;  // in the order added
};

class DiagnosticCoordinator {
 public:
  static constexpr std::size_t max_results = 128;
  static constexpr std::uint32_t max_credential_attempts = 2;  // credentials refused above this
  static constexpr std::uint64_t connect_timeout_ms = 45000;
  static constexpr std::uint64_t drain_timeout_ms = 30000;
  static constexpr std::uint32_t min_seconds = 30;
  static constexpr std::uint32_t max_seconds = 600;

  bool start(std::uint32_t session, std::uint32_t seconds, std::uint64_t now_ms);
  bool add(std::uint32_t session, std::uint32_t printer_id, bool needs_credentials);
  void discovery_complete(std::uint32_t session);
  bool credentials(std::uint32_t session, std::uint32_t printer_id);
  bool skip(std::uint32_t session, std::uint32_t printer_id);
  bool cancel(std::uint32_t session);
  bool sample(std::uint32_t session, std::uint64_t token, std::uint32_t printer_id,
              const PrinterSnapshot& snapshot, const DiagnosticEvidence& evidence,
              std::uint64_t now_ms);
  bool failure(std::uint32_t session, std::uint64_t token, std::uint32_t printer_id,
               bool auth_required);
  // idle: the backend has no connection and no discovery; drained: the trace
  // sink holds no queued bytes; fresh: this tick took a usable sample, or no
  // adapter-recovery window is open.
  DiagnosticAction tick(std::uint64_t now_ms, bool idle, bool drained, bool fresh);

  bool current(std::uint32_t session, std::uint64_t token, std::uint32_t printer_id) const;
  DiagnosticAction action(DiagnosticActionKind kind) const;
  bool running() const;
  const DiagnosticPrinterResult* find(std::uint32_t printer_id) const;

  const DiagnosticCoordinatorSnapshot& snapshot() const { return snap_; }
  std::uint32_t session() const { return snap_.session; }
  DiagnosticPhase phase() const { return snap_.phase; }
  const std::vector<DiagnosticPrinterResult>& results() const { return snap_.results; }

 private:
  DiagnosticPrinterResult* find_mutable(std::uint32_t printer_id);
  void classify();
  void begin_drain(DiagnosticPrinterState final_state);
  DiagnosticAction drain_step(std::uint64_t now_ms, bool idle, bool drained);
  DiagnosticAction connect_next(std::uint64_t now_ms, bool idle, bool drained);

  DiagnosticCoordinatorSnapshot snap_;
  std::optional<std::size_t> current_;
  DiagnosticPrinterState pending_state_ = DiagnosticPrinterState::complete;
  std::uint64_t token_ = 0;
  std::uint64_t connect_started_ms_ = 0;
  std::uint64_t observe_started_ms_ = 0;
  std::uint64_t drain_started_ms_ = 0;  // stop sent, or the last backlog drop
  std::uint64_t last_ms_ = 0;           // earlier times are refused
  std::uint32_t seconds_ = 30;
  std::uint32_t connections_ = 0;
  bool discovery_done_ = false;
  bool cancel_requested_ = false;
  bool stop_sent_ = false;
  bool observing_ = false;
};

}  // namespace tessaline::core
