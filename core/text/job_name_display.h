#pragma once
// Job names as printers report them may hold broken UTF-8 and emoji that a
// small display cannot draw; this makes them safe to show.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::core {

// Each invalid byte becomes "?", joiners and variation selectors are
// dropped, each run of emoji becomes one "-". Never longer than the input.
std::string job_name_for_display(std::string_view name);

// The name itself when it fits in max_bytes; otherwise cut at a character
// boundary and ended with "...", never longer than max_bytes.
std::string bounded_job_name(std::string_view name, std::size_t max_bytes);

}  // namespace tessaline::core
