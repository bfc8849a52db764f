#pragma once
// Turns a printer the discovery task located into the candidate the
// diagnostic service offers the user.
#include <cstdint>

#include "desktop/discovery/discovery_records.h"
#include "platform/diagnostics/diagnostic_backend.h"

namespace desktop {

// The candidate of `printer`, whose printer id is `printer_id`: a profile
// naming it where it answered, and whether the user must supply credentials.
tessaline::platform::DiagnosticCandidate discovery_candidate(const Located& printer,
                                                             std::uint32_t printer_id);

}  // namespace desktop
