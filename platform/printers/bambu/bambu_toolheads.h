#pragma once
// The toolhead steps of a Bambu report: the extruders of the newer
// firmware's "device" object, the print-level nozzle of single-nozzle
// printers, and the nozzle diameters.
#include <cjson/cJSON.h>

#include <cstdint>
#include <vector>

#include "core/model/job_state.h"
#include "platform/printers/bambu/bambu_materials.h"

namespace tessaline::platform::bambu {

// The material position an extruder reports it is fed from ("snow").
struct MaterialSelection {
  std::int32_t unit = 0;
  std::int32_t tray = 0;
};

// A current and a target temperature, each known or not, each within
// [-50, 500] when known.
struct TemperaturePair {
  bool current_known = false;
  bool target_known = false;
  float current_c = 0.0f;
  float target_c = 0.0f;
};

// An object with current and target members, a plain number, or a whole
// number that packs the target into its high and the current into its low
// 16 bits.
TemperaturePair temperature_pair_from(const cJSON* value);

// The device object: bed and chamber temperatures the print level did not
// give, the extruders (count, active one, temperatures), and the material
// selections the extruders report, appended to `selections`.
void merge_device(const cJSON* device, core::JobState& job, const PrintLevelFacts& facts,
                  std::vector<MaterialSelection>& selections);

// Single-nozzle printers report their nozzle at the print level: it makes
// toolhead 0 when there is none yet and fills the active toolhead.
void merge_print_level_nozzle(core::JobState& job, const PrintLevelFacts& facts);

// print "device" "nozzle" "info": each counted toolhead's nozzle diameter.
void merge_nozzle_diameters(const cJSON* print, core::JobState& job);

}  // namespace tessaline::platform::bambu
