#pragma once
// The engine clock: one monotonic origin for the whole process, fixed on the
// first read. Every deadline, interval and trace time stamp is a value on it.
#include <cstdint>

namespace desktop {
// Milliseconds since the origin.
std::uint64_t now_ms();
}  // namespace desktop

// Microseconds since the same origin; the time source the core library reads.
std::int64_t esp_timer_get_time();
