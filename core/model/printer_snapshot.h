#pragma once
// One sample of a printer, as every session poll returns it.
#include <cstdint>
#include <string>

#include "core/model/job_state.h"
#include "core/model/printer_enums.h"

namespace tessaline::core {

struct PrinterSnapshot {
  std::uint32_t printer_id = 0;
  ConnectionState connection = ConnectionState::stopped;
  std::string message;  // short status message for the user; may be empty
  JobState job;
  std::uint64_t updated_at_ms = 0;  // engine milliseconds of the sample
};

}  // namespace tessaline::core
