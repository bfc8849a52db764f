#pragma once
// The last steps of a Bambu report: the material units (AMS), external and
// virtual spools, the newer firmware's "device" object with its extruders,
// and the toolheads with their temperatures, nozzles and loaded material.
// They run on the job state the report parser carries over from the
// previous snapshot, so that members a partial report leaves out keep their
// values.
#include <cjson/cJSON.h>

#include <optional>

#include "core/model/job_state.h"

namespace tessaline::platform::bambu {

// What the parser's status step took from print-level members: a value
// accepted there is not overwritten from the device object.
struct PrintLevelFacts {
  bool nozzle_current = false;
  bool nozzle_target = false;
  bool bed_current = false;
  bool bed_target = false;
  bool chamber_current = false;
  std::optional<float> nozzle_diameter;  // print "nozzle_diameter" within [0.1, 2.0]
};

// Merges the material and toolhead members of the report's "print" object
// into `job`.
void merge_materials_and_toolheads(const cJSON* print, core::JobState& job, const PrintLevelFacts& facts);

}  // namespace tessaline::platform::bambu
