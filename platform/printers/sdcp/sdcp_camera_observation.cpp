/*
 * Turns a printer's raw message into a one-line JSON record about its camera. A cheap size and
 * substring test comes first, then cJSON parses the text and the attributes object is looked up.
 * Three numbers and a capability flag are read from it, with -1 standing for "not reported"
 * throughout. The verdict weighs them into one result word, and the values that were reported are
 * appended after it.
 */
#include "platform/printers/sdcp/sdcp_camera_observation.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <optional>

#include "core/json/json_tree.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {
namespace {

// The key "Attributes" with its two quotes is 12 bytes long, so a shorter message cannot contain
// it.
constexpr std::size_t min_message_bytes = 12;
constexpr std::size_t max_message_bytes = 65536;
// Counts beyond this are no count a printer means; they stay unreported
// rather than overflow the integer they are written as.
constexpr std::uint32_t max_stream_count = 2147483647;

// -1: not reported.
std::int64_t count(const cJSON* attributes, std::string_view name, std::uint32_t maximum) {
  const std::optional<std::uint32_t> value = whole_number_up_to(member(attributes, name), maximum);
  return value ? static_cast<std::int64_t>(*value) : -1;
}

// 1: "VIDEO_STREAM" among the capabilities; 0: not; -1: undetermined.
int video_stream_capability(const cJSON* attributes) {
  const cJSON* list = member(attributes, "Capabilities");
  if (!cJSON_IsArray(list)) return -1;
  int found = 0;
  // One empty or non-text entry makes the whole list undetermined, even after a match, so the loop
  // runs to the end instead of stopping at "VIDEO_STREAM". An empty list gives 0.
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') return -1;
    if (std::strcmp(item->valuestring, "VIDEO_STREAM") == 0) found = 1;
  }
  return found;
}

// The order of the tests is the precedence. A camera reported as 0 outranks an advertised stream,
// and a known capability outranks a connected camera. The last two results are reached only when
// neither camera nor capability is known: then a single reported stream count is enough for
// "stream_limits_reported".
const char* verdict(std::int64_t camera, int capability, std::int64_t connected, std::int64_t maximum) {
  if (camera == 0) return "camera_disconnected";
  if (capability == 1) return "video_stream_advertised";
  if (capability == 0) return "video_stream_not_advertised";
  if (camera == 1) return "camera_connected";
  if (connected < 0 && maximum < 0) return "camera_attributes_unreported";
  return "stream_limits_reported";
}

void append_member(std::string& out, const char* name, std::int64_t value) {
  // A negative value is left out altogether, so a reader can tell an unreported count from a
  // reported 0. The leading comma relies on members already standing before it.
  if (value < 0) return;
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string sdcp_camera_observation(std::string_view message, std::uint16_t port) {
  if (message.size() < min_message_bytes || message.size() > max_message_bytes ||
      message.find("\"Attributes\"") == std::string_view::npos) {
    return {};
  }
  const core::JsonTree root(cJSON_ParseWithLength(message.data(), message.size()));
  const cJSON* attributes = member(root.get(), "Attributes");
  // The root is tried first; "Data" is searched only when the root has no such member, not when it
  // has one of the wrong type.
  if (attributes == nullptr) attributes = member(member(root.get(), "Data"), "Attributes");
  if (!cJSON_IsObject(attributes)) return {};

  const std::int64_t camera = count(attributes, "CameraStatus", 1);
  const std::int64_t connected = count(attributes, "NumberOfVideoStreamConnected", max_stream_count);
  const std::int64_t maximum = count(attributes, "MaximumVideoStreamAllowed", max_stream_count);
  const int capability = video_stream_capability(attributes);

  std::string out =
      R"({"camera_observation":true,"transport":"websocket","path":"/websocket","variant":"sdcp_attributes","port":)";
  out += std::to_string(port);
  out += R"(,"result":")";
  out += verdict(camera, capability, connected, maximum);
  out += '"';
  append_member(out, "camera_status", camera);
  append_member(out, "video_stream_capability", capability);
  append_member(out, "connected_streams", connected);
  append_member(out, "maximum_streams", maximum);
  out += '}';
  return out;
}

}  // namespace tessaline::platform
