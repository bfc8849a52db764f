#pragma once
// The syntax half that every bounded JSON parse shares: size, NUL bytes, the
// lexical pre-scan, cJSON, and nothing but white space after the value. What
// a tree must look like beyond that (root kind, repeated names, node budgets)
// is each caller's own rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_prescan.h"
#include "core/json/json_tree.h"

namespace tessaline::core {

struct JsonBounds {
  std::size_t max_bytes;
  std::uint32_t max_depth;
  std::size_t max_tokens;  // opening brackets, colons and commas; 0 = no limit
  JsonLexemes lexemes = JsonLexemes::lenient;
};

// Parses any JSON value of 1 to max_bytes bytes without NUL that passes
// json_prescan with the bounds' limits and is followed only by space, tab,
// line feed or carriage return. Null on any failure; a tree parsed and then
// refused is wiped when it goes.
JsonTree parse_json_syntax(std::string_view text, const JsonBounds& bounds);

}  // namespace tessaline::core
