#include "platform/json/bounded_json.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text/utf8_text.h"

#include "platform/json/json_read.h"

namespace tessaline::platform::bounded_json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Scans one number from `pos` by the JSON grammar; on success `pos` is left on
// the byte after it, which must be a separator or the end. cJSON alone would
// accept forms like 01 or 1. that a printer has no business sending.
bool scan_number(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  std::size_t i = pos;
  if (text[i] == '-' && ++i == n) return false;
  if (!is_digit(text[i])) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i == n || !is_digit(text[i])) return false;
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n || !is_digit(text[i])) return false;
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i < n) {
    switch (text[i]) {
      case ',': case ']': case '}': case ' ': case '\t': case '\r': case '\n':
        break;
      default:
        return false;
    }
  }
  pos = i;
  return true;
}

// One linear pass that refuses malformed strings and numbers and deep nesting
// before cJSON allocates anything.
bool prescan(std::string_view text, std::uint32_t depth_limit) {
  const std::size_t n = text.size();
  bool in_string = false;
  std::uint32_t depth = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_string) {
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        if (i + 1 == n) return false;
        // An escaped NUL would cut the string short inside cJSON.
        if (text.substr(i, 6) == "\\u0000") return false;
        ++i;  // the escaped byte is skipped unchecked
      }
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > depth_limit) return false;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return false;
      --depth;
    } else if (c == '-' || is_digit(c)) {
      if (!scan_number(text, i)) return false;
      continue;
    }
    ++i;
  }
  return depth == 0 && !in_string;
}

// Every node counts, the root included; every object member has a name that
// no sibling shares. Sorting the names keeps a wide object linear-logarithmic.
bool unique_members(const cJSON* node, std::uint32_t& nodes, std::uint32_t node_limit) {
  if (++nodes > node_limit) return false;
  std::vector<std::string_view> names;
  const bool object = cJSON_IsObject(node);
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (object) {
      if (child->string == nullptr) return false;
      names.emplace_back(child->string);
    }
    if (!unique_members(child, nodes, node_limit)) return false;
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

bool only_json_space(const char* from, const char* to) {
  for (; from < to; ++from) {
    if (*from != ' ' && *from != '\t' && *from != '\n' && *from != '\r') return false;
  }
  return true;
}

}  // namespace

void wipe_json(cJSON* node) {
  if (node == nullptr) return;
  for (cJSON* child = node->child; child != nullptr; child = child->next) wipe_json(child);
  if (cJSON_IsString(node) && node->valuestring != nullptr) {
    OPENSSL_cleanse(node->valuestring, std::strlen(node->valuestring));
  }
}

void delete_json(cJSON* node) {
  if (node == nullptr) return;
  wipe_json(node);
  cJSON_Delete(node);
}

Tree parse_syntax(std::string_view text, std::size_t max_length, std::uint32_t depth_limit) {
  if (text.empty() || text.size() > max_length) return nullptr;
  if (text.find('\0') != std::string_view::npos) return nullptr;
  if (!prescan(text, depth_limit)) return nullptr;

  const char* end = nullptr;
  Tree root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
  if (!root || !cJSON_IsObject(root.get())) return nullptr;
  if (end == nullptr || !only_json_space(end, text.data() + text.size())) return nullptr;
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
  if (text.empty() || text.size() > max_length || !tessaline::core::valid_utf8(text)) return nullptr;
  Tree root = parse_syntax(text, max_length, depth_limit);
  std::uint32_t nodes = 0;
  if (!root || !unique_members(root.get(), nodes, node_limit)) return nullptr;
  return root;
}

bool inspect_tree(const cJSON* node, std::uint32_t& nodes) {
  if (node == nullptr) return false;
  if (nodes == UINT32_MAX) return false;
  if (++nodes > max_nodes) return false;
  if (cJSON_IsString(node) && (node->valuestring == nullptr || !valid_text(node->valuestring))) {
    return false;
  }
  if (cJSON_IsNumber(node) && !std::isfinite(node->valuedouble)) return false;

  const bool object = cJSON_IsObject(node);
  std::uint32_t children = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (++children > max_children) return false;
    if (object) {
      if (child->string == nullptr || !valid_text(child->string)) return false;
      // The child limit bounds this to at most 8,128 comparisons per object.
      for (const cJSON* earlier = node->child; earlier != child; earlier = earlier->next) {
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
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tessaline::platform::bounded_json
