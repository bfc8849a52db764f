#pragma once
// What the parent may write on standard input: one command per line, a JSON
// object named "start" or "answer". Everything else ends the conversation.
#include <cstddef>
#include <string_view>

namespace receiver {

// The longest command line, line end not counted.
inline constexpr std::size_t max_command_bytes = 196607;

// True for a line (without its line end) of at most max_command_bytes of
// well-formed UTF-8 holding one JSON object by the strict grammar, without a
// repeated member name, whose member "type" is the string "start" or
// "answer". Its other members are the page's business and are not looked at.
bool accept_command(std::string_view line);

}  // namespace receiver
