#pragma once
// One Moonraker object-query reply turned into a printer snapshot. The job
// state is filled directly (values stored as read, within the limits the
// parser checks) and is not passed through the job-state normaliser. Pure:
// the time comes in as an argument, nothing is kept between calls.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_state.h"
#include "core/model/printer_enums.h"
#include "core/model/printer_snapshot.h"

namespace tessaline::platform {

// What the session knows beyond the reply. Member names are also the keys of
// the parser-input trace record.
struct MoonrakerStatusParseContext {
  std::vector<std::string> tool_objects;  // toolhead objects by tool index
  std::string chamber_sensor_object;      // empty: none
  std::uint8_t chamber_light_kind = 0;    // 0 none, 1 LED chain, 2 output or PWM pin
  std::string chamber_light_object;
  std::string chamber_light_config;
  bool chamber_light_pending = false;  // a light command awaits its effect
  bool chamber_light_target_on = false;
  core::SharedBytes preview;            // handed on in the job state, shared
  std::uint32_t estimated_seconds = 0;  // file metadata; 0: none
  std::uint16_t total_layers = 0;       // file metadata; 0: none
};

struct MoonrakerStatusParseResult {
  bool parsed = false;  // JSON with an object at "result"."status"
  bool ready = false;   // "webhooks"."state" was "ready"; only then is the snapshot filled
  core::PrinterSnapshot snapshot;
};

// The progress values of a job state.
struct MoonrakerJobTiming {
  float progress_percent = 0.0f;
  std::uint32_t elapsed_seconds = 0;
  std::uint32_t remaining_seconds = 0;
  bool progress_known = false;
  bool elapsed_known = false;
  bool remaining_known = false;
};

MoonrakerStatusParseResult parse_moonraker_status(const char* text, std::size_t length,
                                                  std::uint32_t printer_id, std::uint64_t now_ms,
                                                  const MoonrakerStatusParseContext& context);

// Phase of a "print_stats" "state" text; unknown for anything unlisted.
core::JobPhase moonraker_phase(std::string_view state);

// Job progress fraction 0 to 1 from the "status" object; 0 when none.
double moonraker_progress(const cJSON* status);

// Progress, elapsed and remaining time from the "status" object. The current
// file's own "estimated_time" wins over `estimated_seconds`.
MoonrakerJobTiming moonraker_job_timing(const cJSON* status, std::uint32_t estimated_seconds);

}  // namespace tessaline::platform
