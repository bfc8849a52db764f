#pragma once
// When a change of printer state is worth waking the device's display or
// playing its animation.
#include "core/model/printer_enums.h"

namespace tessaline::core {

// A job starts, completes, or its progress crosses 99.95 percent.
bool display_wake_transition(JobPhase previous_phase, float previous_progress, JobPhase current_phase,
                             float current_progress);

// A change to a new activity from a known one; with end_states_only only a
// change to paused, completed, failed or cancelled counts.
bool animation_wake_transition(PrinterActivity previous, PrinterActivity current, bool end_states_only);

}  // namespace tessaline::core
