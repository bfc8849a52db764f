#pragma once
// Strict front end over cJSON for JSON text that comes from a printer or the
// network: bounded size, nesting, node and child counts, strict UTF-8, no
// duplicate keys, finite numbers, nothing after the document. Trees handed
// out are wiped (every string value zeroed) before they are freed, because
// they may hold credentials.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_tree.h"

namespace tessaline::platform::bounded_json {

inline constexpr std::uint32_t max_depth = 12;
inline constexpr std::uint32_t max_nodes = 768;
inline constexpr std::uint32_t max_children = 128;

// Zeroes the bytes of every string value in the tree (keys are left alone).
// Null is allowed.
void wipe_json(cJSON* node);

// Wipes the tree (its member names too), then frees it with cJSON. Null is
// allowed.
void delete_json(cJSON* node);

// Owner of a parsed tree; releasing it wipes the tree as delete_json does.
// Null means refused. The core library's one JSON owner.
using Tree = tessaline::core::JsonTree;

// Parses text of 1 to max_length bytes whose root is an object and which
// passes every bound above; null on any failure.
Tree parse(std::string_view text, std::size_t max_length);

// The syntax half of parse: length, NUL bytes, the lexical pre-scan with
// the given nesting limit, cJSON, an object root and nothing but white space
// after it. The tree rules are left to the caller (inspect_tree or its own).
Tree parse_syntax(std::string_view text, std::size_t max_length, std::uint32_t depth_limit);

// For replies read member by member rather than against the tree rules:
// the text must be UTF-8 and pass parse_syntax with the given nesting limit;
// the tree may hold at most node_limit nodes, and every object member in it
// must have a name that no sibling shares, so no value can hide behind a
// second one of the same name.
Tree parse_unique_members(std::string_view text, std::size_t max_length, std::uint32_t depth_limit,
                          std::uint32_t node_limit);

// Checks a tree against the node, child, text, key and number rules. `nodes`
// counts every node visited (the caller starts it at 0) and may be shared
// across calls to bound several subtrees together.
bool inspect_tree(const cJSON* node, std::uint32_t& nodes);

// True when the text is 1 to max_length bytes of ASCII letters, digits, "_"
// and "-".
bool ascii_id(std::string_view text, std::size_t max_length);

}  // namespace tessaline::platform::bounded_json
