// The camera facts of an SDCP message, as the session records them when
// media is on. The first byte picks the port; the rest is the message.
//
// An observation is one compact JSON object the trace sink takes as metadata,
// with the fixed members first and each fact only as the printer reported it
// (read here again from the message with cJSON); its verdict word follows
// from the facts it carries.
#include <cjson/cJSON.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_tree.h"
#include "core/trace/trace_sink.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/sdcp/sdcp_camera_observation.h"

namespace {

constexpr std::array<std::uint16_t, 4> ports{3030, 0, 65535, 80};
constexpr std::string_view fixed_members =
    R"({"camera_observation":true,"transport":"websocket","path":"/websocket","variant":"sdcp_attributes","port":)";

const cJSON* child(const cJSON* node, const char* name) {
  return cJSON_IsObject(node) ? cJSON_GetObjectItemCaseSensitive(node, name) : nullptr;
}

// A whole number from 0 to `maximum`, as the printer wrote it.
std::optional<double> whole(const cJSON* node, double maximum) {
  if (!cJSON_IsNumber(node)) return std::nullopt;
  const double value = node->valuedouble;
  if (!std::isfinite(value) || value < 0.0 || value > maximum || std::floor(value) != value) return std::nullopt;
  return value;
}

// The member's value in the observation, when it is there.
std::optional<double> reported(const cJSON* observation, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(observation, name);
  if (item == nullptr) return std::nullopt;
  FUZZ_CHECK(cJSON_IsNumber(item));
  return item->valuedouble;
}

// "Capabilities": 1 with "VIDEO_STREAM", 0 without, unknown when it is not a
// list of non-empty strings.
std::optional<double> capability(const cJSON* attributes) {
  const cJSON* list = child(attributes, "Capabilities");
  if (!cJSON_IsArray(list)) return std::nullopt;
  double found = 0;
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') return std::nullopt;
    if (std::strcmp(item->valuestring, "VIDEO_STREAM") == 0) found = 1;
  }
  return found;
}

std::string_view verdict(std::optional<double> camera, std::optional<double> video, std::optional<double> connected,
                         std::optional<double> maximum) {
  if (camera == 0.0) return "camera_disconnected";
  if (video == 1.0) return "video_stream_advertised";
  if (video == 0.0) return "video_stream_not_advertised";
  if (camera == 1.0) return "camera_connected";
  if (!connected && !maximum) return "camera_attributes_unreported";
  return "stream_limits_reported";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::uint16_t port = ports[input.choice % ports.size()];
  const std::string_view message = input.rest;
  const std::string observation = tessaline::platform::sdcp_camera_observation(message, port);
  // Only a message of 12 to 65536 bytes that names "Attributes" as written
  // is parsed at all.
  const bool read = message.size() >= 12 && message.size() <= 65536 &&
                    message.find("\"Attributes\"") != std::string_view::npos;
  const tessaline::core::JsonTree root(read ? cJSON_ParseWithLength(message.data(), message.size()) : nullptr);
  const cJSON* attributes = child(root.get(), "Attributes");
  if (attributes == nullptr) attributes = child(child(root.get(), "Data"), "Attributes");
  // An Attributes object, at the root or in "Data", always gives one.
  FUZZ_CHECK(observation.empty() == !cJSON_IsObject(attributes));
  if (observation.empty()) return 0;

  FUZZ_CHECK(observation.starts_with(std::string(fixed_members) + std::to_string(port) + ",\"result\":\""));

  const char* end = nullptr;
  const tessaline::core::JsonTree parsed(cJSON_ParseWithOpts(observation.c_str(), &end, 1));
  FUZZ_CHECK(parsed != nullptr && cJSON_IsObject(parsed.get()));
  const cJSON* out = parsed.get();
  // Exactly these members, in this order, each at most once.
  constexpr std::array<const char*, 10> order{"camera_observation", "transport", "path", "variant",
                                              "port", "result", "camera_status", "video_stream_capability",
                                              "connected_streams", "maximum_streams"};
  std::size_t next = 0;
  for (const cJSON* item = out->child; item != nullptr; item = item->next) {
    while (next < order.size() && std::strcmp(order[next], item->string) != 0) ++next;
    FUZZ_CHECK(next < order.size());
    ++next;
  }

  const std::optional<double> camera = reported(out, "camera_status");
  const std::optional<double> video = reported(out, "video_stream_capability");
  const std::optional<double> connected = reported(out, "connected_streams");
  const std::optional<double> maximum = reported(out, "maximum_streams");
  FUZZ_CHECK(camera == whole(child(attributes, "CameraStatus"), 1));
  FUZZ_CHECK(video == capability(attributes));
  FUZZ_CHECK(connected == whole(child(attributes, "NumberOfVideoStreamConnected"), 2147483647));
  FUZZ_CHECK(maximum == whole(child(attributes, "MaximumVideoStreamAllowed"), 2147483647));
  const cJSON* result = cJSON_GetObjectItemCaseSensitive(out, "result");
  FUZZ_CHECK(cJSON_IsString(result) && result->valuestring == verdict(camera, video, connected, maximum));

  // The trace takes it as the metadata of a camera observation.
  tessaline::core::TraceSink sink;
  FUZZ_CHECK(sink.begin(7, "p1", "s7", "elegoo_sdcp", true));
  tessaline::core::TraceEvent event;
  event.token = 7;
  event.time_us = 1;
  event.transport = "media";
  event.direction = "internal";
  event.correlation_id = "camera-observation-1";
  event.protocol = "elegoo_sdcp";
  event.feature = "camera";
  event.metadata = observation;
  event.payload = "null";
  event.outcome = "ok";
  event.complete = true;
  FUZZ_CHECK(sink.emit(event) == tessaline::core::TraceEmitResult::queued);
  sink.stop();
  return 0;
}
