/*
 * Parses JSON objects under size, depth and count limits and refuses the whole document when one
 * rule fails. parse and parse_unique_members both start with parse_syntax and then walk the
 * finished tree: the first by the fixed rules of inspect_tree, the second by unique_members and
 * the caller's limits. Both walks recurse once per nesting level, so the depth limit given to
 * parse_syntax also bounds their stack use.
 */
#include "platform/json/bounded_json.h"

#include <cmath>
#include <cstring>

#include "core/json/json_syntax.h"
#include "core/json/trace_json.h"
#include "core/text/utf8_text.h"

#include "platform/json/json_read.h"

namespace tessaline::platform::bounded_json {
namespace {

// Every node counts, the root included; every object member has a name that
// no sibling shares.
bool unique_members(const cJSON* node, std::uint32_t& nodes, std::uint32_t node_limit) {
  // nodes is shared by the whole recursion, so the limit holds for the tree and not for each
  // branch.
  if (++nodes > node_limit) return false;
  if (!tessaline::core::json_unique_member_names(node)) return false;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (!unique_members(child, nodes, node_limit)) return false;
  }
  return true;
}

}  // namespace

void wipe_json(cJSON* node) { tessaline::core::wipe_json_strings(node, tessaline::core::JsonKeys::kept); }

void delete_json(cJSON* node) { tessaline::core::release_json(node); }

Tree parse_syntax(std::string_view text, std::size_t max_length, std::uint32_t depth_limit) {
  // No token limit: inspect_tree or the caller's own rule bounds the tree.
  const tessaline::core::JsonBounds bounds{max_length, depth_limit, 0,
                                           tessaline::core::JsonLexemes::strict};
  Tree root = tessaline::core::parse_json_syntax(text, bounds);
  // An array or a bare value at the root is refused; returning null lets root release the tree it
  // owns.
  if (!root || !cJSON_IsObject(root.get())) return nullptr;
  return root;
}

Tree parse(std::string_view text, std::size_t max_length) {
  Tree root = parse_syntax(text, max_length, max_depth);
  std::uint32_t nodes = 0;
  if (!root || !inspect_tree(root.get(), nodes)) return nullptr;
  return root;
}

Tree parse_unique_members(std::string_view text, std::size_t max_length, std::uint32_t depth_limit,
                          std::uint32_t node_limit) {
  // The raw text is checked for UTF-8 here because unique_members, unlike inspect_tree, does not
  // look at string values.
  if (text.empty() || text.size() > max_length || !tessaline::core::valid_utf8(text)) return nullptr;
  Tree root = parse_syntax(text, max_length, depth_limit);
  std::uint32_t nodes = 0;
  if (!root || !unique_members(root.get(), nodes, node_limit)) return nullptr;
  return root;
}

bool inspect_tree(const cJSON* node, std::uint32_t& nodes) {
  if (node == nullptr) return false;
  // The caller may pass in a count already in use; at the maximum the increment would wrap to 0
  // and slip under the limit.
  if (nodes == UINT32_MAX) return false;
  if (++nodes > max_nodes) return false;
  if (cJSON_IsString(node) && (node->valuestring == nullptr || !valid_text(node->valuestring))) {
    return false;
  }
  // A literal too large for a double, such as 1e999, can turn into infinity when converted.
  if (cJSON_IsNumber(node) && !std::isfinite(node->valuedouble)) return false;

  const bool object = cJSON_IsObject(node);
  std::uint32_t children = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (++children > max_children) return false;
    if (object) {
      if (child->string == nullptr || !valid_text(child->string)) return false;
      // The child limit bounds this to at most 8,128 comparisons per object.
      for (const cJSON* earlier = node->child; earlier != child; earlier = earlier->next) {
        // earlier->string cannot be null: each earlier sibling passed the name check in its own
        // turn. The comparison is exact, so names that differ only in case count as different.
        if (std::strcmp(earlier->string, child->string) == 0) return false;
      }
    }
    if (!inspect_tree(child, nodes)) return false;
  }
  return true;
}

bool ascii_id(std::string_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tessaline::platform::bounded_json
