#pragma once
// Strictly bounded JSON parsing for trace metadata and payloads, and compact
// printing of trees. Printers send what they like; nothing here trusts the
// size, nesting or shape of a text before it is checked.
#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tessaline::core {

struct JsonDeleter {
  void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;

struct JsonBounds {
  std::size_t max_bytes;
  unsigned max_depth;
  std::size_t max_tokens;  // opening brackets, colons and commas; 0 = no limit
};

// The trace sink's limits: 1 MiB of text, nesting 24, 4096 structural tokens.
inline constexpr JsonBounds trace_json_bounds{1048576, 24, 4096};

// Lexical pre-scan outside strings: nesting stays within max_depth and never
// goes below zero, at most max_tokens structural tokens (0 = unlimited), and
// the text ends balanced and outside a string.
bool json_prescan(std::string_view text, unsigned max_depth, std::size_t max_tokens);

// Parses any JSON value: 1 to max_bytes bytes without NUL, the pre-scan,
// nothing but white space after the value, no object with two members of the
// same name. Null on any failure.
JsonTree parse_bounded_json(std::string_view text, const JsonBounds& bounds = trace_json_bounds);

// False when an object anywhere in the tree has two members of equal name.
bool json_unique_keys(const cJSON* node);

// False when this object's own members (not its children's) repeat a name.
bool json_unique_member_names(const cJSON* object);

// cJSON's compact printing as a string; empty when printing fails.
std::string print_compact_json(const cJSON* node);

}  // namespace tessaline::core
