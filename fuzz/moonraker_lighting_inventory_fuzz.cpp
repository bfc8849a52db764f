// The lighting commands read from a Moonraker G-code help reply.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/documents/moonraker_lighting_inventory.h"
#include "core/json/trace_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = fuzz::input_text(data, size);
  const std::string inventory = tessaline::core::moonraker_lighting_inventory(reply);
  if (inventory.empty()) return 0;
  // The document is built by hand: it must still be JSON of the promised
  // shape, naming each command the reply held at most once.
  const auto document = tessaline::core::parse_bounded_json(inventory);
  FUZZ_CHECK(document != nullptr);
  const cJSON* representation = cJSON_GetObjectItemCaseSensitive(document.get(), "representation");
  FUZZ_CHECK(cJSON_IsString(representation) &&
             std::string_view(representation->valuestring) == "lighting_command_inventory");
  const cJSON* result = cJSON_GetObjectItemCaseSensitive(document.get(), "result");
  FUZZ_CHECK(cJSON_IsObject(result) && cJSON_GetArraySize(result) <= 64);
  const auto original = tessaline::core::parse_bounded_json(reply);
  FUZZ_CHECK(original != nullptr);
  const cJSON* help = cJSON_GetObjectItemCaseSensitive(original.get(), "result");
  for (const cJSON* command = result->child; command != nullptr; command = command->next) {
    FUZZ_CHECK(cJSON_IsNull(command));
    FUZZ_CHECK(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(help, command->string)));
  }
  return 0;
}
