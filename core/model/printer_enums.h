#pragma once
// The small one-byte enumerations of the printer model. Every value is stored
// as it arrived: a parser may hold a value outside the named ones, and readers
// map such values to "unknown" texts instead of trusting them.
#include <cstdint>

namespace tessaline::core {

enum class PrinterTechnology : std::uint8_t {
  unknown = 0,  // readers fall back to the driver's default_resin flag
  fdm = 1,
  resin = 2,
};

enum class JobPhase : std::uint8_t {
  unknown = 0,
  idle = 1,
  preparing = 2,
  printing = 3,
  paused = 4,
  completed = 5,
  failed = 6,
  cancelled = 7,
};

// none: the phase alone describes what the printer does.
enum class PrinterActivity : std::uint8_t {
  none = 0,
  standby = 1,
  preparing = 2,
  nozzle_heating = 3,
  bed_heating = 4,
  homing = 5,
  bed_leveling = 6,
  nozzle_cleaning = 7,
  calibrating = 8,
  filament_changing = 9,
  filament_unloading = 10,
  filament_loading = 11,
  filament_purging = 12,
  printing = 13,
  paused = 14,
  completed = 15,
  failed = 16,
  cancelled = 17,
};

// unknown is for print events and parsers that have not decided; the
// normaliser keeps it and documents write "unknown" for anything above error.
enum class PrinterCondition : std::uint8_t {
  normal = 0,
  ready = 1,
  busy = 2,
  attention = 3,
  error = 4,
  unknown = 5,
};

enum class JobKind : std::uint8_t {
  print = 0,
  calibration = 1,  // a calibration or dry run rather than a real print
};

enum class ResinStage : std::uint8_t {
  none = 0,
  standby = 1,
  homing = 2,
  lowering = 3,
  exposing = 4,
  lifting = 5,
  pausing = 6,
  paused = 7,
  stopping = 8,
  stopped = 9,
  completed = 10,
  checking_file = 11,
  transferring_file = 12,
  exposure_test = 13,
  device_test = 14,
  finishing = 15,
};

// Sessions report connecting until the first status, online for a good
// sample and offline for a printer that could not be sampled.
enum class ConnectionState : std::uint8_t {
  stopped = 0,
  waiting_for_network = 1,
  connecting = 2,
  online = 3,
  offline = 4,
};

}  // namespace tessaline::core
