#pragma once
// Small readers for the members of a Moonraker status reply. The reply is
// parsed with plain cJSON under the transport's 65536-byte body cap, so texts
// are taken as received; numbers are checked for finiteness here.
#include <cjson/cJSON.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform::moonraker_json {

// The member's string; empty when the object is no object, the member is
// missing or is no string.
std::string string_member(const cJSON* object, std::string_view key);

// The member's value when it is a finite number, else the fallback.
double number_member(const cJSON* object, std::string_view key, double fallback);

// The node's value when it is a finite number.
std::optional<double> finite(const cJSON* node);

// Element i of an array node, or null.
const cJSON* element(const cJSON* array, std::size_t index);

// The value as a float when it is finite and within float range; 0 otherwise.
float to_float(double value);

// The float of a finite number node (see to_float); 0 for anything else.
float stored_float(const cJSON* node);

// Stores a measured value as the job state keeps it: a node that is no
// number gives value 0 and known false; a number gives known true and its
// value times `scale` through to_float (so an infinite reading is 0 but known).
void read_measure(const cJSON* node, float& value, bool& known, double scale = 1.0);

}  // namespace tessaline::platform::moonraker_json
