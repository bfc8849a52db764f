#include "desktop/net/mqtt/mqtt_framing.h"

#include "desktop/net/mqtt/mqtt_codec.h"

namespace desktop {
namespace {

// The type byte and at most 4 length bytes.
constexpr std::size_t max_fixed_header = 5;

}  // namespace

MqttFrame mqtt_frame(std::string_view buffered, std::size_t max_packet_bytes) {
  if (buffered.size() < 2) return {};
  const std::size_t size = mqtt_get_total_length(buffered, nullptr);
  if (size == 0) {
    // Either the length field is still arriving or it never ends.
    return buffered.size() >= max_fixed_header ? MqttFrame{MqttFrameStatus::malformed, 0} : MqttFrame{};
  }
  if (size > max_packet_bytes) return {MqttFrameStatus::malformed, 0};
  if (buffered.size() < size) return {};
  return {MqttFrameStatus::packet, size};
}

}  // namespace desktop
