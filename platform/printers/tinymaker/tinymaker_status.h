#pragma once
// What a TinyMaker resin printer's /api/status and /api/config replies say,
// read without any I/O: the checks a status must pass, the job state it
// describes given what the client remembers of the last sample, and the
// running print's layer settings.
#include <cjson/cJSON.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/job_state.h"
#include "core/model/resin_print_settings.h"
#include "platform/json/bounded_json.h"

namespace tessaline::platform {

// One reply of the firmware: 1 to 16384 bytes of UTF-8, at most 24 levels
// deep, an object root with no member name repeated within its object, and
// only white space after it. Null when refused.
bounded_json::Tree parse_tinymaker_reply(std::string_view body);

// True when an /api/status object carries what every reading relies on:
// "ok" true; "stateCode" 0 to 255; "currentLayer" at most "totalLayers"
// (both at most 65535); a non-empty "firmwareVersion" and a "model" text;
// "busy" and "paused" as booleans; the optional flags as booleans and the
// optional "sdJob" and "state" as short texts.
bool tinymaker_status_valid(const cJSON* status);

// The layer settings of the running print from an /api/config object;
// nothing unless the printer says the print is locked in and reports a
// layer height, exposures and layer counts in range.
std::optional<tessaline::core::ResinPrintSettings> tinymaker_print_settings(const cJSON* config);

struct TinyMakerJob {
  tessaline::core::JobState job;  // not yet normalised
  // A print runs and it is the one the cached sample showed (same file and
  // layer count); otherwise the client forgets the held print settings.
  bool print_continues = false;
};

// The job state of a status that tinymaker_status_valid accepted. `cached`
// is the job state of the client's last sample (null without one), so that
// a print that ended is reported as completed or stopped; `settings` the
// layer settings held for that print (null without), applied while the
// status's layer height matches them. `uptime_s` is the status's
// "uptimeSecs" and `now_ms` the sample time on the engine clock.
TinyMakerJob tinymaker_job_state(const cJSON* status, const tessaline::core::JobState* cached,
                                 const tessaline::core::ResinPrintSettings* settings,
                                 std::optional<std::uint32_t> uptime_s, std::uint64_t now_ms);

}  // namespace tessaline::platform
