#pragma once
// The wall clock, for the time stamps some printers want in their requests.
// Never used for a deadline or an interval: those are on the engine clock.
#include <cstdint>

namespace desktop {

// Whole seconds since 1970-01-01 UTC.
std::uint64_t unix_seconds();

}  // namespace desktop
