#pragma once
// Value readers shared by the steps of the Bambu report parser. Firmware
// sends numbers as JSON numbers or as strings, and health codes as decimal,
// hexadecimal or bare hexadecimal text; these read every form the parser
// accepts, and nothing else. Strings convert in the C locale, whatever the
// process's LC_NUMERIC says.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string_view>

namespace tessaline::platform::bambu {

// The member `name` of `object` (case-sensitive; nothing when `object` is
// not an object) as a finite number: a JSON number, or a string that
// converts completely (leading white space skipped, trailing refused,
// hexadecimal floating forms taken). `out` is written only on success.
bool read_number(const cJSON* object, std::string_view name, double& out);

// The same for a value itself rather than a member of it.
bool read_number_value(const cJSON* value, double& out);

// A non-negative integer: a JSON number that is whole and at most 2^53 - 1,
// or a string in decimal, in hexadecimal after "0x", or in hexadecimal when
// it holds a hex letter; with `allow_bare_hex` a run of 8 or more hex digits
// is hexadecimal too (health codes are written that way). White space may
// surround the digits. `out` is written only on success.
bool read_uint64_value(const cJSON* value, std::uint64_t& out, bool allow_bare_hex);

// The value as a float: finite doubles beyond float's range saturate there.
float to_float(double value);

// The integer part of a finite value, clamped to [low, high].
std::int64_t integer_part(double value, std::int64_t low, std::int64_t high);

}  // namespace tessaline::platform::bambu
