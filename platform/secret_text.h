#pragma once
// Texts that hold a secret (API key, password, Authorization value) are
// overwritten before they are emptied, so the bytes do not linger in memory
// that the allocator hands out again.
#include <string>

namespace tessaline::platform {

// Zeroes every byte of the text with a call the optimiser keeps, then
// empties it.
void wipe_text(std::string& text) noexcept;

// Moves a secret from one text to another and leaves both the source empty
// and no copy of its bytes behind: a plain move of a short string leaves
// the bytes in the source's inline buffer. Never allocates.
void move_secret(std::string& to, std::string& from) noexcept;

}  // namespace tessaline::platform
