/*
 * Runs a diagnostic session over a list of printers by turning events and clock ticks into at most
 * one action per tick. start opens a session, add fills the list, and discovery_complete lets tick
 * begin with the first queued printer. From then on current_ holds the index of the printer in
 * work: sample and failure move it along, and tick ends its connect, observation and drain by
 * time. classify derives the phase from the list and the discovery and cancel flags, and running
 * reads that phase to decide whether calls are accepted.
 */
#include "core/diagnostics/diagnostic_coordinator.h"

#include <algorithm>

namespace tessaline::core {
namespace {

using State = DiagnosticPrinterState;

// Queued, connecting, observing and draining: work is still ahead.
bool unfinished(State s) { return s < State::auth_required; }

}  // namespace

std::string_view diagnostic_printer_state_name(DiagnosticPrinterState state) {
  switch (state) {
    case State::queued: return "queued";
    case State::connecting: return "connecting";
    case State::observing: return "observing";
    case State::draining: return "draining";
    case State::auth_required: return "auth_required";
    case State::complete: return "complete";
    case State::failed: return "failed";
    case State::skipped: return "skipped";
  }
  // Reached only by a value outside the enum, since each enumerator has its own case.
  return "unknown";
}

// Stays true after cancel until the printer in work has drained, because the phase is left alone
// until then. This keeps tick working and start refused in the meantime.
bool DiagnosticCoordinator::running() const {
  return snap_.phase == DiagnosticPhase::discovering || snap_.phase == DiagnosticPhase::testing ||
         snap_.phase == DiagnosticPhase::awaiting_credentials;
}

// The pointer goes into the results vector and holds only until the next add or start.
const DiagnosticPrinterResult* DiagnosticCoordinator::find(std::uint32_t printer_id) const {
  for (const DiagnosticPrinterResult& r : snap_.results) {
    if (r.printer_id == printer_id) return &r;
  }
  return nullptr;
}

// Casting const away is allowed because this method is itself non-const, and so is the vector it
// reaches.
DiagnosticPrinterResult* DiagnosticCoordinator::find_mutable(std::uint32_t printer_id) {
  return const_cast<DiagnosticPrinterResult*>(find(printer_id));
}

// A cancel request makes this false at once, so samples and failures that arrive while the printer
// is being stopped are refused. The token tells a second connection to the same printer from the
// first.
bool DiagnosticCoordinator::current(std::uint32_t session, std::uint64_t token,
                                    std::uint32_t printer_id) const {
  return !cancel_requested_ && current_ && session == snap_.session && token == token_ &&
         snap_.results[*current_].printer_id == printer_id;
}

DiagnosticAction DiagnosticCoordinator::action(DiagnosticActionKind kind) const {
  return {kind, current_ ? snap_.results[*current_].printer_id : 0, token_};
}

// The order of the tests sets the priority. With printers in complete, auth_required and queued
// the phase is testing; once the queued one is done it becomes awaiting_credentials, and skipping
// the waiting one gives complete. An empty list is complete as soon as discovery is.
void DiagnosticCoordinator::classify() {
  if (cancel_requested_) {
    // While a printer is current the old phase stays; drain_step calls here again after clearing
    // current_.
    if (!current_) snap_.phase = DiagnosticPhase::cancelled;
    return;
  }
  if (!discovery_done_) {
    snap_.phase = DiagnosticPhase::discovering;
    return;
  }
  const auto& results = snap_.results;
  if (std::any_of(results.begin(), results.end(),
                  [](const DiagnosticPrinterResult& r) { return unfinished(r.state); })) {
    snap_.phase = DiagnosticPhase::testing;
  } else if (std::any_of(results.begin(), results.end(), [](const DiagnosticPrinterResult& r) {
               return r.state == State::auth_required;
             })) {
    snap_.phase = DiagnosticPhase::awaiting_credentials;
  } else {
    snap_.phase = DiagnosticPhase::complete;
  }
}

bool DiagnosticCoordinator::start(std::uint32_t session, std::uint32_t seconds,
                                  std::uint64_t now_ms) {
  // Session numbers must rise, though gaps are allowed: after session 5, another 5 is refused and
  // 9 is accepted. The connection counter restarts below, so this is what keeps the tokens of
  // different sessions apart.
  if (running() || session == 0 || session <= snap_.session || seconds < min_seconds ||
      seconds > max_seconds) {
    return false;
  }
  snap_.session = session;
  snap_.phase = DiagnosticPhase::discovering;
  snap_.results.clear();
  current_.reset();
  seconds_ = seconds;
  last_ms_ = now_ms;
  connections_ = 0;
  discovery_done_ = cancel_requested_ = stop_sent_ = observing_ = false;
  return true;
}

bool DiagnosticCoordinator::add(std::uint32_t session, std::uint32_t printer_id,
                                bool needs_credentials) {
  // Printers join only before discovery is complete, and no connection begins until then, so the
  // list is fixed while printers are being worked.
  if (!running() || session != snap_.session || discovery_done_ || cancel_requested_ ||
      printer_id == 0 || find(printer_id) != nullptr || snap_.results.size() >= max_results) {
    return false;
  }
  DiagnosticPrinterResult result;
  result.printer_id = printer_id;
  result.state = needs_credentials ? State::auth_required : State::queued;
  snap_.results.push_back(result);
  return true;
}

void DiagnosticCoordinator::discovery_complete(std::uint32_t session) {
  if (session != snap_.session || !running()) return;
  discovery_done_ = true;
  classify();
}

bool DiagnosticCoordinator::credentials(std::uint32_t session, std::uint32_t printer_id) {
  if (session != snap_.session || !running() || cancel_requested_) return false;
  DiagnosticPrinterResult* r = find_mutable(printer_id);
  // attempts counts connections begun. A printer whose login keeps failing can be queued again at
  // 1 and at 2 attempts but not at 3, which makes three connections at most.
  if (r == nullptr || r->state != State::auth_required || r->attempts > max_credential_attempts) {
    return false;
  }
  r->state = State::queued;
  classify();
  return true;
}

bool DiagnosticCoordinator::skip(std::uint32_t session, std::uint32_t printer_id) {
  if (session != snap_.session || !running() || cancel_requested_) return false;
  DiagnosticPrinterResult* r = find_mutable(printer_id);
  // A printer that is connecting, observing or draining cannot be skipped, as its connection has
  // to be stopped first.
  if (r == nullptr || (r->state != State::queued && r->state != State::auth_required)) {
    return false;
  }
  r->state = State::skipped;
  r->coverage.finish();
  classify();
  return true;
}

bool DiagnosticCoordinator::cancel(std::uint32_t session) {
  if (session != snap_.session || !running()) return false;
  // The phase does not change here; with no printer in work, the next tick sets it to cancelled.
  cancel_requested_ = true;
  for (DiagnosticPrinterResult& r : snap_.results) {
    if (r.state == State::queued || r.state == State::auth_required) {
      r.state = State::skipped;
      r.coverage.finish();
    }
  }
  // The printer being worked, if any, is stopped and drained by tick.
  return true;
}

bool DiagnosticCoordinator::sample(std::uint32_t session, std::uint64_t token,
                                   std::uint32_t printer_id, const PrinterSnapshot& snapshot,
                                   const DiagnosticEvidence& evidence, std::uint64_t now_ms) {
  // The evidence carries a token of its own, so evidence from an earlier connection is refused
  // even when the call names the right one.
  if (!current(session, token, printer_id) || evidence.token != token_ || now_ms < last_ms_) {
    return false;
  }
  DiagnosticPrinterResult& r = snap_.results[*current_];
  if ((r.state != State::connecting && r.state != State::observing) ||
      snapshot.connection != ConnectionState::online || snapshot.printer_id != printer_id) {
    return false;
  }
  last_ms_ = now_ms;
  if (!observing_) {
    // The observation time counts from here, not from the connect.
    observe_started_ms_ = now_ms;
    observing_ = true;
    r.state = State::observing;
  }
  r.coverage.sample(snapshot, evidence);
  return true;
}

bool DiagnosticCoordinator::failure(std::uint32_t session, std::uint64_t token,
                                    std::uint32_t printer_id, bool auth_required) {
  // A failure during the drain is refused so that it cannot replace the final state already
  // chosen, for example complete by failed.
  if (!current(session, token, printer_id) ||
      snap_.results[*current_].state == State::draining) {
    return false;
  }
  begin_drain(auth_required ? State::auth_required : State::failed);
  return true;
}

// The stop goes out on the drain's first step unless the caller sends it now.
void DiagnosticCoordinator::begin_drain(DiagnosticPrinterState final_state) {
  // Held back until the drain has ended; until then the printer reads as draining, which classify
  // counts as unfinished.
  pending_state_ = final_state;
  snap_.results[*current_].state = State::draining;
  stop_sent_ = false;
}

DiagnosticAction DiagnosticCoordinator::tick(std::uint64_t now_ms, bool idle, bool drained,
                                             bool fresh) {
  // Refusing earlier times also keeps the unsigned subtractions below from wrapping, since no
  // start time is later than last_ms_.
  if (!running() || now_ms < last_ms_) return {};
  last_ms_ = now_ms;
  if (!current_) return connect_next(now_ms, idle, drained);

  const State s = snap_.results[*current_].state;
  if (!cancel_requested_) {
    if (s == State::connecting) {
      if (now_ms - connect_started_ms_ < connect_timeout_ms) return {};
      // Control goes on to drain_step, which sends the stop in this same tick.
      begin_drain(State::failed);
    } else if (s == State::observing && fresh) {
      // Tested only on a fresh tick, so an observation can outlast the requested time. With 30
      // seconds and a first sample at 5000 ms, a fresh tick at 34999 waits and one at 35000 stops.
      if (now_ms - observe_started_ms_ < std::uint64_t{seconds_} * 1000) return {};
      begin_drain(State::complete);
      // The stop is returned right here, so the flag must be set, or drain_step would send a
      // second one on the next tick.
      stop_sent_ = true;
      drain_started_ms_ = now_ms;
      return action(DiagnosticActionKind::stop);
    } else if (s != State::draining) {
      // Observing while an adapter-recovery window is open: wait for it.
      return {};
    }
  } else if (s != State::draining) {
    // Happens once, as the state is draining from then on. A printer already draining when the
    // cancel came keeps its chosen final state.
    begin_drain(State::skipped);
  }
  return drain_step(now_ms, idle, drained);
}

DiagnosticAction DiagnosticCoordinator::drain_step(std::uint64_t now_ms, bool idle,
                                                   bool drained) {
  if (!stop_sent_) {
    stop_sent_ = true;
    drain_started_ms_ = now_ms;
    return action(DiagnosticActionKind::stop);
  }
  // There is no time limit on becoming idle, but the wait counts toward the drain timeout. After a
  // stop at 1000 ms, a backend first idle at 32000 with a backlog gets drop_trace at once, as
  // 31000 exceeds 30000.
  if (!idle) return {};
  DiagnosticPrinterResult& r = snap_.results[*current_];
  if (!drained) {
    if (now_ms - drain_started_ms_ < drain_timeout_ms) return {};
    // The export cannot keep up: drop what is queued, say so, and wait again.
    ++r.slow_exports;
    r.coverage.gap(coverage_reason::slow_export);
    drain_started_ms_ = now_ms;
    return action(DiagnosticActionKind::drop_trace);
  }
  r.state = pending_state_;
  r.coverage.finish();
  // Must be cleared before classify, which moves to cancelled only when no printer is current.
  current_.reset();
  classify();
  return {};
}

DiagnosticAction DiagnosticCoordinator::connect_next(std::uint64_t now_ms, bool idle,
                                                     bool drained) {
  if (cancel_requested_) {
    snap_.phase = DiagnosticPhase::cancelled;
    return {};
  }
  if (!drained || !idle || !discovery_done_) return {};
  auto& results = snap_.results;
  // The search starts from the front each time, so a printer queued again by credentials goes
  // before queued ones added after it.
  const auto next = std::find_if(results.begin(), results.end(),
                                 [](const DiagnosticPrinterResult& r) { return r.state == State::queued; });
  if (next == results.end()) {
    classify();
    return {};
  }
  current_ = static_cast<std::size_t>(next - results.begin());
  next->state = State::connecting;
  ++next->attempts;
  ++connections_;
  // Session 3 with its second connection gives 3 * 4294967296 + 2 = 12884901890. The counter runs
  // on across printers and retries, so a retry gets a new token.
  token_ = std::uint64_t{snap_.session} << 32 | connections_;
  connect_started_ms_ = now_ms;
  pending_state_ = State::complete;
  stop_sent_ = observing_ = false;
  classify();
  return action(DiagnosticActionKind::connect);
}

}  // namespace tessaline::core
