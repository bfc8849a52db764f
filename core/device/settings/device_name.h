#pragma once
// The device's own name as the user types it, and the host-name-like slug
// made from it.
#include <string>
#include <string_view>

namespace tessaline::core {

// Empty, or at most 64 bytes and 16 characters of well-formed UTF-8 without
// control characters (C0, DEL or C1) and without a space at either end.
bool valid_device_name(std::string_view name);

// Lower-case ASCII letters and digits; Latin letters with diacritics folded
// to their base letters; every other run of characters one "-" between words.
std::string device_name_slug(std::string_view name);

}  // namespace tessaline::core
