#pragma once
// Bambu health (HMS) codes: 64-bit codes that the printer reports under print
// "hms", as whole codes or as an attribute word and a code word, in numbers
// or in decimal or hexadecimal text.
#include <cjson/cJSON.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaline::platform::bambu {

// The code of one entry: a value above 0xFFFFFFFF itself, or an object with
// a full code ("ecode", "hms_code", ...), or with an attribute ("attr", ...)
// and a code word ("code", ...); nothing when the entry names no code.
std::optional<std::uint64_t> hms_code_from(const cJSON* entry);

// Every code of a print "hms" member (an array of entries, one entry, or an
// object of entries), ascending and without duplicates; 0 and the code the
// firmware reports on every printer are left out.
std::vector<std::uint64_t> hms_codes_from(const cJSON* hms);

}  // namespace tessaline::platform::bambu
