/*
 * Turns cJSON nodes into checked C++ values: each reader tests the node's type first, then its
 * size or range, and reports a refusal through its return value. A null from a failed member
 * lookup can go straight into any reader, because cJSON's type checks answer false for null. The
 * string readers share one text rule, and the integer and boolean readers both build on
 * whole_number.
 */
#include "platform/json/json_read.h"

#include <cmath>
#include <cstring>

#include "core/text/utf8_text.h"

namespace tessaline::platform {

bool valid_text(std::string_view text) { return tessaline::core::printable_utf8(text); }

const cJSON* member(const cJSON* node, std::string_view name) {
  if (!cJSON_IsObject(node)) return nullptr;
  // With duplicate names the first one in document order wins.
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && std::string_view(child->string) == name) return child;
  }
  return nullptr;
}

std::string text(const cJSON* node, std::size_t max_bytes) {
  return present_text(node, max_bytes).value_or(std::string());
}

std::optional<std::string> present_text(const cJSON* node, std::size_t max_bytes) {
  if (!cJSON_IsString(node) || node->valuestring == nullptr) return std::nullopt;
  const std::string_view value(node->valuestring, std::strlen(node->valuestring));
  if (value.size() > max_bytes || !valid_text(value)) return std::nullopt;
  return std::string(value);
}

std::optional<double> number_between(const cJSON* node, double low, double high) {
  if (!cJSON_IsNumber(node)) return std::nullopt;
  const double value = node->valuedouble;
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> whole_number_up_to(const cJSON* node, std::uint32_t max) {
  std::uint32_t value = 0;
  if (!whole_number(node, value) || value > max) return std::nullopt;
  return value;
}

bool whole_number(const cJSON* node, std::uint32_t& out) {
  if (!cJSON_IsNumber(node)) return false;
  const double value = node->valuedouble;
  // The range test has to precede the cast, since converting an out-of-range double to uint32_t is
  // undefined. 4294967295 passes; 1.5 passes here but fails the floor test.
  if (!std::isfinite(value) || value < 0.0 || value > 4294967295.0) return false;
  if (std::floor(value) != value) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool boolean_or_bit(const cJSON* node, bool& out) {
  if (cJSON_IsBool(node)) {
    out = cJSON_IsTrue(node);
    return true;
  }
  std::uint32_t value = 0;
  if (!whole_number(node, value) || value > 1) return false;
  out = value == 1;
  return true;
}

}  // namespace tessaline::platform
