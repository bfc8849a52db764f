/*
 * Reads a printer's model identifier as text, whichever of two JSON types carries it.
 */
#include "platform/printers/anycubic/anycubic_model_id.h"

#include <cstdint>

#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {

std::string anycubic_model_id(const cJSON* object) {
  const cJSON* value = member(object, "modelId");
  if (cJSON_IsString(value)) {
    const std::string id = text(value, 16);
    return bounded_json::ascii_id(id, 16) ? id : std::string();
  }
  std::uint32_t number = 0;
  // The number 20025 gives "20025"; 0 falls through to the empty text.
  if (whole_number(value, number) && number >= 1 && number <= 2147483647u) {
    return std::to_string(number);
  }
  return {};
}

}  // namespace tessaline::platform
