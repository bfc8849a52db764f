#pragma once
// Zeroing of secrets held in strings, in a way the compiler may not remove.
#include <string>

#include "core/printer_profile.h"

namespace tessaline::core {

// Zeroes every byte the string's buffer holds (up to its capacity, so bytes
// left behind by a shorter value or a move are covered too), then empties it.
void wipe_string(std::string& text);

// Wipes the profile's credentials: API key, access code, HTTP user name and
// HTTP password. Serial and identities are not secrets and stay.
void wipe_credentials(PrinterProfile& profile);

}  // namespace tessaline::core
