/*
 * Compares the previous and current state to decide whether a change deserves a wake-up. Nothing
 * is remembered here, so the caller must keep the previous values.
 */
#include "core/model/display_wake.h"

namespace tessaline::core {
namespace {

bool job_running(JobPhase p) {
  return p == JobPhase::preparing || p == JobPhase::printing || p == JobPhase::paused;
}

bool job_at_rest(JobPhase p) {
  return p == JobPhase::idle || p == JobPhase::completed || p == JobPhase::failed || p == JobPhase::cancelled;
}

bool end_activity(PrinterActivity a) {
  return a == PrinterActivity::paused || a == PrinterActivity::completed || a == PrinterActivity::failed ||
         a == PrinterActivity::cancelled;
}

}  // namespace

bool display_wake_transition(JobPhase previous_phase, float previous_progress, JobPhase current_phase,
                             float current_progress) {
  // Paused to printing does not count as a start, because paused is already a running phase.
  if (job_running(current_phase) && job_at_rest(previous_phase)) return true;
  if (current_phase == JobPhase::completed && previous_phase != JobPhase::completed) return true;
  // NaN compares false on both sides and so never crosses.
  constexpr float nearly_done = 99.95f;
  // Fires on the crossing only: 99.5 to 100 wakes, 99.96 to 100 does not.
  return current_progress >= nearly_done && previous_progress < nearly_done;
}

bool animation_wake_transition(PrinterActivity previous, PrinterActivity current, bool end_states_only) {
  // The >= relies on the numeric order of PrinterActivity, so reordering its values changes which
  // activities can wake.
  return previous != PrinterActivity::none && current >= PrinterActivity::preparing && previous != current &&
         (end_activity(current) || !end_states_only);
}

}  // namespace tessaline::core
