// The Moonraker status parser with the context a session would have: the
// inventory read from an object-list reply (first part of the input), then
// one object-query reply (second part). The first byte sets the light
// command and file metadata the session would remember.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/json_tree.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/moonraker/moonraker_objects.h"
#include "platform/printers/moonraker/moonraker_status_parser.h"

namespace {

constexpr std::size_t body_cap = 65536;

tessaline::platform::MoonrakerStatusParseContext context_for(std::string_view list, std::uint8_t choice) {
  tessaline::platform::MoonrakerStatusParseContext context;
  const tessaline::core::JsonTree root(cJSON_ParseWithLength(list.data(), list.size()));
  const cJSON* objects = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(root.get(), "result"), "objects");
  if (cJSON_IsArray(objects)) {
    const auto inventory = tessaline::platform::moonraker_inventory(objects);
    context.tool_objects = inventory.tool_objects;
    context.chamber_sensor_object = inventory.chamber_sensor_object;
    context.chamber_light_kind = inventory.light.kind;
    context.chamber_light_object = inventory.light.object;
    context.chamber_light_config = inventory.light.config;
  }
  context.chamber_light_pending = (choice & 1) != 0;
  context.chamber_light_target_on = (choice & 2) != 0;
  context.estimated_seconds = (choice & 4) != 0 ? 3600 : 0;
  context.total_layers = (choice & 8) != 0 ? 250 : 0;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 2);
  if (parts[0].size() > body_cap || parts[1].size() > body_cap) return 0;
  const auto context = context_for(parts[0], input.choice);

  const auto result =
      tessaline::platform::parse_moonraker_status(parts[1].data(), parts[1].size(), 7, 123456, context);
  FUZZ_CHECK(result.parsed || !result.ready);
  if (!result.ready) return 0;
  const auto& job = result.snapshot.job;
  fuzz::check_parsed_job(job);
  // Numbers are checked for finiteness here, not left to the normaliser.
  FUZZ_CHECK(fuzz::finite_values(job));
  FUZZ_CHECK(job.toolhead_count <= context.tool_objects.size());
  FUZZ_CHECK(!job.fan_known || (job.fan_percent >= 0.0f && job.fan_percent <= 100.0f));
  FUZZ_CHECK(!job.light_pending || job.light_supported);
  fuzz::check_normalises(job);
  return 0;
}
