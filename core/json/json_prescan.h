#pragma once
// The lexical pre-scan every bounded JSON parse runs before cJSON allocates
// anything: one linear pass that refuses deep, wide or unbalanced text.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaline::core {

// How much of a string's and a number's form the pre-scan checks itself.
enum class JsonLexemes {
  // Strings and numbers are left to cJSON.
  lenient,
  // Strings may hold no byte below 0x20 and no \u0000 (it would cut the
  // string short inside cJSON); numbers follow the JSON grammar and end at
  // a separator, so forms cJSON would take, like 01 or 1., are refused.
  strict,
};

// Outside strings: nesting never goes below zero and stays within max_depth,
// at most max_tokens structural tokens (opening brackets, colons and commas;
// 0 = no limit); the text ends balanced and outside a string. A backslash in
// a string escapes the next byte, which is skipped unchecked.
bool json_prescan(std::string_view text, std::uint32_t max_depth, std::size_t max_tokens,
                  JsonLexemes lexemes = JsonLexemes::lenient);

}  // namespace tessaline::core
