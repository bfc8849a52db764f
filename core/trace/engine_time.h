#pragma once
// The engine clock as the core library reads it: microseconds since the
// process-wide monotonic origin. Defined by the engine's front end; declared
// here so that library code needs nothing from it but this one function.
#include <cstdint>

std::int64_t esp_timer_get_time();
