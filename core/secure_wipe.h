#pragma once
// Zeroing of secrets held in strings, in a way the compiler may not remove.
#include <string>

namespace tessaline::core {

// Zeroes every byte of the text, then empties it.
void wipe_string(std::string& text);

}  // namespace tessaline::core
