#pragma once
// Zeroing of secrets in memory and in strings, in a way the compiler may not
// remove.
#include <cstddef>
#include <string>

namespace tessaline::core {

// Zeroes size bytes from data. Every other wipe goes through this one, so
// there is a single routine the compiler is kept from optimising away.
void wipe_bytes(void* data, std::size_t size);

// Zeroes every byte the string's buffer holds (up to its capacity, so bytes
// left behind by a shorter value or a move are covered too), then empties it.
void wipe_string(std::string& text);

// Moves a secret from one text to another, leaving the source empty and no
// copy of its bytes behind: a plain move of a short string leaves the bytes
// in the source's inline buffer. Never allocates when the target is large
// enough; otherwise hands the source's heap block over without copying.
void move_secret(std::string& to, std::string& from);

}  // namespace tessaline::core
