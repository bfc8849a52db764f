#pragma once
// What an Elegoo CC2 printer's machine status and sub status say about the
// job: phase, activity, kind and condition. Pure.
#include <cstdint>

#include "core/model/job_state.h"

namespace tessaline::platform {

// The printer reported no machine status yet.
inline constexpr std::uint32_t elegoo_cc2_no_status = 0xFFFFFFFF;

// Sets the job's phase, activity, kind and condition from the status pair;
// every other member is left alone.
void elegoo_cc2_machine(core::JobState& job, std::uint32_t status, std::uint32_t sub_status);

}  // namespace tessaline::platform
