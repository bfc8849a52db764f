#pragma once
// Properties every tree a bounded JSON front end hands out must have,
// measured here without the front end's own helpers.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace fuzz {

struct TreeShape {
  std::uint32_t depth = 0;         // container nesting: {} is 1, a bare scalar 0
  std::uint32_t nodes = 0;         // every node, the root included
  std::uint32_t widest = 0;        // most children of one node
  bool unique_names = true;        // no object repeats a member name
};

inline void measure(const cJSON* node, std::uint32_t level, TreeShape& shape) {
  ++shape.nodes;
  const bool container = cJSON_IsObject(node) || cJSON_IsArray(node);
  if (container && level + 1 > shape.depth) shape.depth = level + 1;
  std::uint32_t children = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    ++children;
    if (cJSON_IsObject(node)) {
      for (const cJSON* earlier = node->child; earlier != child; earlier = earlier->next) {
        if (std::strcmp(earlier->string, child->string) == 0) shape.unique_names = false;
      }
    }
    measure(child, level + 1, shape);
  }
  if (children > shape.widest) shape.widest = children;
}

inline TreeShape shape_of(const cJSON* root) {
  TreeShape shape;
  measure(root, 0, shape);
  return shape;
}

// Every string value of the tree with its length, to check a wipe against.
inline void string_values(const cJSON* node, std::vector<std::pair<const char*, std::size_t>>& out) {
  if (cJSON_IsString(node) && node->valuestring != nullptr) {
    out.emplace_back(node->valuestring, std::strlen(node->valuestring));
  }
  for (const cJSON* child = node->child; child != nullptr; child = child->next) string_values(child, out);
}

inline bool all_zero(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// Wipes the tree with `wipe` and checks that no byte of any string value is
// left; the tree is still the caller's to free.
template <typename Wipe>
void check_wipe(cJSON* root, Wipe wipe) {
  std::vector<std::pair<const char*, std::size_t>> values;
  string_values(root, values);
  wipe(root);
  for (const auto& [bytes, length] : values) FUZZ_CHECK(all_zero(bytes, length));
}

// A tree printed compactly, parsed again with `reparse` and printed again
// must give the same text: what the front end accepts it can also read back.
template <typename Print, typename Reparse>
void check_round_trip(const cJSON* root, Print print, Reparse reparse) {
  const std::string first = print(root);
  FUZZ_CHECK(!first.empty());
  const auto again = reparse(first);
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(print(again.get()) == first);
}

}  // namespace fuzz
