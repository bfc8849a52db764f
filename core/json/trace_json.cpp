#include "core/json/trace_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaline::core {

bool json_prescan(std::string_view text, unsigned max_depth, std::size_t max_tokens) {
  unsigned depth = 0;
  std::size_t tokens = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (++depth > max_depth) return false;
        ++tokens;
        break;
      case '}':
      case ']':
        if (depth == 0) return false;
        --depth;
        break;
      case ':':
      case ',':
        ++tokens;
        break;
      default:
        break;
    }
    if (max_tokens != 0 && tokens > max_tokens) return false;
  }
  return depth == 0 && !in_string;
}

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

bool json_unique_keys(const cJSON* node) {
  if (node == nullptr) return true;
  if (!json_unique_member_names(node)) return false;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (!json_unique_keys(child)) return false;
  }
  return true;
}

JsonTree parse_bounded_json(std::string_view text, const JsonBounds& bounds) {
  if (text.empty() || text.size() > bounds.max_bytes) return nullptr;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return nullptr;
  if (!json_prescan(text, bounds.max_depth, bounds.max_tokens)) return nullptr;
  const char* end = nullptr;
  JsonTree tree(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  if (!tree || end == nullptr) return nullptr;
  const char* const stop = text.data() + text.size();
  if (end < text.data() || end > stop) return nullptr;
  for (const char* p = end; p != stop; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return nullptr;
  }
  if (!json_unique_keys(tree.get())) return nullptr;
  return tree;
}

std::string print_compact_json(const cJSON* node) {
  if (node == nullptr) return {};
  char* printed = cJSON_PrintUnformatted(node);
  if (printed == nullptr) return {};
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

}  // namespace tessaline::core
