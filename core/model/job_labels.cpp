/*
 * Turns a job's state into display labels and a single activity. Enum values index fixed tables
 * after a range check, so an unexpected number yields a fallback instead of an out-of-bounds read.
 * Status labels put the printer's condition ahead of the job's phase, and the resin label falls
 * back to the general one when the stage has no text.
 */
#include "core/model/job_labels.h"

#include <array>
#include <cstdint>

namespace tessaline::core {
namespace {

constexpr const char* unavailable = "Unavailable";

// Indexed by the numeric value of JobPhase, so the order here must follow the enum.
constexpr std::array<const char*, 8> phase_labels{
    unavailable, "Standby", "Preparing", "Printing", "Paused", "Complete", "Failed", "Cancelled"};

// Entry 0 is null and must never be returned; resin_status_label starts at stage 1 for that
// reason.
constexpr std::array<const char*, 16> resin_stage_labels{
    nullptr,  "Standby", "Homing",        "Lowering",          "Exposing",      "Lifting",
    "Pausing", "Paused",  "Stopping",      "Stopped",           "Complete",      "Checking file",
    "Transferring file", "Exposure test", "Device test", "Finishing"};

constexpr std::array<const char*, 18> activity_labels{
    unavailable,         "Standby",          "Preparing",          "Heating nozzle",  "Heating bed",
    "Homing toolhead",   "Leveling the bed", "Cleaning nozzle",    "Calibrating",     "Changing filament",
    "Unloading filament", "Loading filament", "Purging filament",  "Printing",        "Paused",
    "Complete",          "Failed",           "Cancelled"};

// A heater counts as heating only when both readings are known and the
// target is clearly above the reading; NaN compares false and never heats.
bool heating(bool current_known, float current, bool target_known, float target) {
  // The margin must be exceeded: with a reading of 200, a target of 202 is not heating and 203 is.
  // It keeps small swings around the target from showing as heating.
  return current_known && target_known && target > current + 2.0;
}

}  // namespace

const char* phase_label(JobPhase phase) {
  const auto v = static_cast<std::uint8_t>(phase);
  return v < phase_labels.size() ? phase_labels[v] : unavailable;
}

const char* job_status_label(const JobState& job) {
  // A condition that needs the user's notice hides the phase, so a paused job with an error shows
  // "Printer error".
  switch (job.condition) {
    case PrinterCondition::busy:
      return "Printer busy";
    case PrinterCondition::attention:
      return "Needs attention";
    case PrinterCondition::error:
      return "Printer error";
    default:
      break;
  }
  // Once a calibration is paused or over, the ordinary phase label applies.
  if (job.kind == JobKind::calibration &&
      (job.phase == JobPhase::preparing || job.phase == JobPhase::printing)) {
    return "Calibration";
  }
  return phase_label(job.phase);
}

const char* resin_status_label(const JobState& job) {
  if (!job.available) return unavailable;
  if (job.condition == PrinterCondition::error) return "Printer error";
  const auto stage = static_cast<std::uint8_t>(job.resin_stage);
  // A known stage wins over the busy and attention conditions, which show only through the
  // fallback below; an error was already handled above.
  if (stage >= 1 && stage < resin_stage_labels.size()) return resin_stage_labels[stage];
  return job_status_label(job);
}

const char* printer_activity_label(PrinterActivity activity) {
  const auto v = static_cast<std::uint8_t>(activity);
  return v >= 1 && v < activity_labels.size() ? activity_labels[v] : unavailable;
}

PrinterActivity effective_printer_activity(const JobState& job) {
  // A reported activity is taken as it is; the phase and heater readings serve only to derive one
  // when none was reported.
  if (job.activity != PrinterActivity::none) return job.activity;
  switch (job.phase) {
    case JobPhase::idle:
      return PrinterActivity::standby;
    case JobPhase::preparing:
      // The bed is tested first, so when bed and nozzle are both warming up the result is
      // bed_heating.
      if (heating(job.bed_current_known, job.bed_current_c, job.bed_target_known, job.bed_target_c)) {
        return PrinterActivity::bed_heating;
      }
      if (heating(job.nozzle_current_known, job.nozzle_current_c, job.nozzle_target_known,
                  job.nozzle_target_c)) {
        return PrinterActivity::nozzle_heating;
      }
      return job.kind == JobKind::calibration ? PrinterActivity::calibrating : PrinterActivity::preparing;
    case JobPhase::printing:
      return PrinterActivity::printing;
    case JobPhase::paused:
      return PrinterActivity::paused;
    case JobPhase::completed:
      return PrinterActivity::completed;
    case JobPhase::failed:
      return PrinterActivity::failed;
    case JobPhase::cancelled:
      return PrinterActivity::cancelled;
    default:
      return PrinterActivity::none;
  }
}

}  // namespace tessaline::core
