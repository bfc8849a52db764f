#pragma once
// The details object of one printer's job on the device's web page:
// temperatures, then the resin slice settings of a resin printer or the
// nozzles and motion values of a filament printer.
#include <string>

#include "core/model/job_state.h"

namespace tessaline::core {

std::string printer_web_details_json(const JobState& job, bool technology_resin);

}  // namespace tessaline::core
