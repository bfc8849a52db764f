#pragma once
// The G-code commands of a Moonraker printer that can switch a light, read
// from its G-code help reply. Pure: no I/O, no clock, no state.
#include <string>
#include <string_view>

namespace tessaline::core {

// The lighting commands as compact JSON text,
// {"representation":"lighting_command_inventory","result":{"SET_LED":null,...}},
// or the empty string when the reply is refused (over 32768 bytes, malformed,
// no "result" object, a help text that is no string, over 64 commands).
std::string moonraker_lighting_inventory(std::string_view reply);

}  // namespace tessaline::core
