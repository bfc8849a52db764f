/*
 * Writes the parse context as JSON and hands it to the trace together with the unparsed reply
 * body.
 */
#include "platform/printers/moonraker/moonraker_parser_trace.h"

#include <string>

#include "core/json/trace_json.h"

namespace tessaline::platform {
namespace {

// The context as compact JSON; empty when any allocation failed, so a
// half-built object never reaches the trace.
std::string context_json(const MoonrakerStatusParseContext& context) {
  const core::JsonTree root(cJSON_CreateObject());
  cJSON* object = root.get();
  if (object == nullptr) return {};
  cJSON* tools = cJSON_AddArrayToObject(object, "tool_objects");
  // Carries the first failure through all later steps. Once it is false, the && chains stop before
  // creating anything more.
  bool built = tools != nullptr;
  for (const std::string& name : context.tool_objects) {
    // cJSON_AddItemToArray returns false for a null item, so a failed cJSON_CreateString is
    // noticed here as well.
    built = built && cJSON_AddItemToArray(tools, cJSON_CreateString(name.c_str()));
  }
  // Each call returns the new item or null, which the chain reads as success or failure.
  built = built &&
          cJSON_AddStringToObject(object, "chamber_sensor_object", context.chamber_sensor_object.c_str()) &&
          cJSON_AddNumberToObject(object, "estimated_seconds", context.estimated_seconds) &&
          cJSON_AddNumberToObject(object, "total_layers", context.total_layers) &&
          cJSON_AddNumberToObject(object, "chamber_light_kind", context.chamber_light_kind) &&
          cJSON_AddStringToObject(object, "chamber_light_object", context.chamber_light_object.c_str()) &&
          cJSON_AddStringToObject(object, "chamber_light_config", context.chamber_light_config.c_str()) &&
          cJSON_AddBoolToObject(object, "chamber_light_pending", context.chamber_light_pending) &&
          cJSON_AddBoolToObject(object, "chamber_light_target_on", context.chamber_light_target_on);
  return built ? core::print_compact_json(object) : std::string();
}

}  // namespace

void trace_moonraker_parser_input(DiagnosticTransportTrace& trace, std::string_view body,
                                  const MoonrakerStatusParseContext& context) {
  const std::string text = context_json(context);
  // A context that could not be built is recorded as the JSON literal null, so the body is still
  // traced.
  trace.parser_input(body, text.empty() ? std::string_view("null") : std::string_view(text));
}

}  // namespace tessaline::platform
