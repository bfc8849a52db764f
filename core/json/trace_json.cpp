/*
 * Adds the unique-name rule to the shared syntax parse and turns trees back into text.
 */
#include "core/json/trace_json.h"

#include <algorithm>
#include <vector>

namespace tessaline::core {

// The views point into the tree's own strings, so the tree must not change while they are in use.
// After sorting, equal names are neighbors. Anything but an object passes.
bool json_unique_member_names(const cJSON* object) {
  if (!cJSON_IsObject(object)) return true;
  std::vector<std::string_view> names;
  for (const cJSON* child = object->child; child != nullptr; child = child->next) {
    names.emplace_back(child->string != nullptr ? child->string : "");
  }
  // Sorting keeps wide objects linearithmic rather than quadratic.
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// Recurses once per nesting level, so stack use is limited by the max_depth that
// parse_bounded_json has already enforced.
bool json_unique_keys(const cJSON* node) {
  if (node == nullptr) return true;
  if (!json_unique_member_names(node)) return false;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (!json_unique_keys(child)) return false;
  }
  return true;
}

JsonTree parse_bounded_json(std::string_view text, const JsonBounds& bounds) {
  JsonTree tree = parse_json_syntax(text, bounds);
  if (!tree || !json_unique_keys(tree.get())) return nullptr;
  return tree;
}

std::string print_compact_json(const cJSON* node) {
  if (node == nullptr) return {};
  char* printed = cJSON_PrintUnformatted(node);
  if (printed == nullptr) return {};
  std::string text(printed);
  // The text has been copied; the buffer came from cJSON's allocator and must go back through
  // cJSON_free.
  cJSON_free(printed);
  return text;
}

}  // namespace tessaline::core
