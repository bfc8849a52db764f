#pragma once
// Strictly bounded JSON parsing for trace metadata and payloads, and compact
// printing of trees. Printers send what they like; nothing here trusts the
// size, nesting or shape of a text before it is checked.
#include <cjson/cJSON.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json_prescan.h"
#include "core/json/json_syntax.h"
#include "core/json/json_tree.h"

namespace tessaline::core {

// The trace sink's limits: 1 MiB of text, nesting 24, 4096 structural tokens.
inline constexpr JsonBounds trace_json_bounds{1048576, 24, 4096};

// Parses any JSON value: parse_json_syntax within the bounds, and no object
// with two members of the same name. Null on any failure.
JsonTree parse_bounded_json(std::string_view text, const JsonBounds& bounds = trace_json_bounds);

// False when an object anywhere in the tree has two members of equal name.
bool json_unique_keys(const cJSON* node);

// False when this object's own members (not its children's) repeat a name.
bool json_unique_member_names(const cJSON* object);

// cJSON's compact printing as a string; empty when printing fails.
std::string print_compact_json(const cJSON* node);

}  // namespace tessaline::core
