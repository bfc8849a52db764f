#pragma once
// What an MQTT session reads of a PUBLISH the broker sent it: the QoS and
// retain flags, and the topic and payload where they lie inside the packet.
// The rules for acting on it (which QoS, whether a retained message counts,
// how large a payload may be) stay with each session. Pure: views into the
// packet, no copy.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace desktop {

struct MqttPublishView {
  std::uint8_t qos = 0;  // from the fixed header, whatever the rest holds
  bool retain = false;
  // The topic and payload lie inside the packet (mqtt_get_publish_topic and
  // mqtt_get_publish_data both found them); both views are empty otherwise.
  bool readable = false;
  std::string_view topic;
  std::string_view payload;
};

// `packet` is the whole bytes of one PUBLISH (its type already checked).
MqttPublishView mqtt_read_publish(std::string_view packet);

enum class MqttNews : std::uint8_t {
  take,    // a fresh message whose topic and payload may be used
  ignore,  // retained: old news from before this session
  refuse,  // the session ends
};

// The rule of a session that subscribed at QoS 0 and wants only what happens
// while it listens: a QoS above 0 is refused (the broker would wait for
// acknowledgements we never give), a retained message is ignored, and one
// whose topic or payload cannot be read, or whose payload is larger than
// `max_payload_bytes`, is refused. Checked in that order.
MqttNews mqtt_qos0_news(const MqttPublishView& publish, std::size_t max_payload_bytes);

}  // namespace desktop
