#pragma once
// The gate every SDCP message passes before a parser reads it: size, UTF-8,
// an optional length prefix, a strict JSON grammar with bounded nesting and
// value count, and no repeated member names. Only then does cJSON see it, so
// cJSON never works on text outside these bounds. Pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_tree.h"

namespace tessaline::platform::sdcp {

inline constexpr std::size_t max_message_bytes = 16384;
// The top value is at depth 0; members and elements one deeper than their container.
inline constexpr std::uint32_t max_message_depth = 16;
// Values of the whole document; member names do not count.
inline constexpr std::uint32_t max_message_values = 1024;

// The JSON text of a message of 1 to max_message_bytes: the whole text, or
// the part behind its length prefix. A text that begins with a digit has one:
// one to five digits right before the first "{", whose value must equal the
// length of the text from that "{" to the end. Nothing when the size or the
// prefix is wrong. Every SDCP gate strips prefixes by this one rule.
std::optional<std::string_view> message_json(std::string_view text);

// The message's object, or null when any rule refuses it (the size and the
// length prefix as message_json says).
core::JsonTree decode(std::string_view text);

}  // namespace tessaline::platform::sdcp
