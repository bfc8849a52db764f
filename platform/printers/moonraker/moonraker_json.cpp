/*
 * Turns cJSON nodes into plain values, giving an empty text, null, zero or a fallback when the
 * type is wrong. cJSON's type checks are false for a null node, so the result of a failed lookup
 * can be passed straight in.
 */
#include "platform/printers/moonraker/moonraker_json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/json/json_read.h"

namespace tessaline::platform::moonraker_json {

std::string string_member(const cJSON* object, std::string_view key) {
  const cJSON* node = member(object, key);
  if (!cJSON_IsString(node) || node->valuestring == nullptr) return {};
  return std::string(node->valuestring, std::strlen(node->valuestring));
}

std::optional<double> finite(const cJSON* node) {
  if (!cJSON_IsNumber(node) || !std::isfinite(node->valuedouble)) return std::nullopt;
  return node->valuedouble;
}

double number_member(const cJSON* object, std::string_view key, double fallback) {
  return finite(member(object, key)).value_or(fallback);
}

const cJSON* element(const cJSON* array, std::size_t index) {
  if (!cJSON_IsArray(array)) return nullptr;
  // cJSON keeps array elements as a linked list, so this walks from the first; an index past the
  // end runs out at null.
  const cJSON* node = array->child;
  for (std::size_t i = 0; node != nullptr && i < index; ++i) node = node->next;
  return node;
}

float to_float(double value) {
  // Converting a double beyond float range is undefined; such a reading is
  // as meaningless as an infinite one.
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return 0.0f;
  }
  return static_cast<float>(value);
}

float stored_float(const cJSON* node) { return cJSON_IsNumber(node) ? to_float(node->valuedouble) : 0.0f; }

void read_measure(const cJSON* node, float& value, bool& known, double scale) {
  known = cJSON_IsNumber(node);
  // Scaled as a double before the range check: 1e39 times 0.1 still fits a float, though 1e39
  // alone would become 0.
  value = known ? to_float(node->valuedouble * scale) : 0.0f;
}

}  // namespace tessaline::platform::moonraker_json
