#pragma once
// Reading members and bounded texts out of cJSON trees that came from a
// printer. Every protocol parser goes through these, so one text rule holds
// for all of them.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// True when every byte is printable (no byte below 0x20, no 0x7F) and the
// whole text is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF. The empty text is valid.
bool valid_text(std::string_view text);

// The member of an object with exactly this name (case-sensitive); null when
// the node is null, not an object, or has no such member.
const cJSON* member(const cJSON* node, std::string_view name);

// The node's string when it is a string of at most max_bytes bytes that
// passes valid_text; an empty text otherwise. Too long is refused whole,
// never cut.
std::string text(const cJSON* node, std::size_t max_bytes);

// The same rule where a present empty string and a missing or refused
// member must be told apart: nothing unless the node is a string of at most
// max_bytes bytes that passes valid_text.
std::optional<std::string> present_text(const cJSON* node, std::size_t max_bytes);

// The node's value when it is a finite JSON number from low to high.
std::optional<double> number_between(const cJSON* node, double low, double high);

// The node's value when whole_number accepts it and it is at most max.
std::optional<std::uint32_t> whole_number_up_to(const cJSON* node, std::uint32_t max);

// True when the node is a finite, non-negative, integral JSON number of at
// most 4294967295; stores it in out. Anything else leaves out alone.
bool whole_number(const cJSON* node, std::uint32_t& out);

// True when the node is a JSON boolean, or a whole number 0 or 1 (firmware
// sends either); stores the value in out. Anything else leaves out alone.
bool boolean_or_bit(const cJSON* node, bool& out);

}  // namespace tessaline::platform
