/*
 * Runs the cheap checks on size, NUL bytes and structure first, so cJSON builds a tree only for
 * text that stays within the bounds.
 */
#include "core/json/json_syntax.h"

#include <cstring>

namespace tessaline::core {
namespace {

bool only_json_space(const char* from, const char* to) {
  for (; from < to; ++from) {
    if (*from != ' ' && *from != '\t' && *from != '\n' && *from != '\r') return false;
  }
  return true;
}

}  // namespace

JsonTree parse_json_syntax(std::string_view text, const JsonBounds& bounds) {
  if (text.empty() || text.size() > bounds.max_bytes) return nullptr;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return nullptr;
  if (!json_prescan(text, bounds.max_depth, bounds.max_tokens, bounds.lexemes)) return nullptr;
  const char* end = nullptr;
  // The final 0 lets cJSON stop after the first value instead of demanding a terminator; end then
  // shows where the trailing text starts, which is checked below.
  JsonTree tree(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
  if (!tree || end == nullptr) return nullptr;
  const char* const stop = text.data() + text.size();
  if (end < text.data() || end > stop || !only_json_space(end, stop)) return nullptr;
  return tree;
}

}  // namespace tessaline::core
