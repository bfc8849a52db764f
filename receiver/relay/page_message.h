#pragma once
// What the parent reads on standard output: one line per page message, and
// the one failure line that says the receiver is gone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace receiver {

// A page message's JSON text must be shorter than this.
inline constexpr std::size_t max_page_message_bytes = 2097152;

// Written once when the page is lost, then the program ends.
inline constexpr std::string_view failure_line = "{\"type\":\"failure\",\"result\":\"receiver_unavailable\"}\n";

// The output line for a page message: its compact JSON text (as the page's
// JSON writer made it) and one line feed. Nothing when the text is not an
// object's or is max_page_message_bytes or longer.
std::optional<std::string> page_message_line(std::string json);

}  // namespace receiver
