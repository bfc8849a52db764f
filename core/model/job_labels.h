#pragma once
// English labels of a job state and the activity a display should show.
// Every function returns a constant text; unknown values read "Unavailable".
#include "core/model/job_state.h"
#include "core/model/printer_enums.h"

namespace tessaline::core {

const char* phase_label(JobPhase phase);
// Condition first (busy, attention, error), then calibration, then the phase.
const char* job_status_label(const JobState& job);
// Resin printers: availability, error, resin stage, then job_status_label.
const char* resin_status_label(const JobState& job);
const char* printer_activity_label(PrinterActivity activity);
// The stored activity, or one derived from the phase and the temperatures.
PrinterActivity effective_printer_activity(const JobState& job);

}  // namespace tessaline::core
