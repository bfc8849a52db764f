/*
 * Splits a PUBLISH into flags, topic and payload using the codec's readers, then decides from that
 * view whether a QoS 0 session takes, ignores or refuses it.
 */
#include "desktop/net/mqtt/mqtt_publish_reader.h"

#include "desktop/net/mqtt/mqtt_codec.h"

namespace desktop {

MqttPublishView mqtt_read_publish(std::string_view packet) {
  MqttPublishView view;
  if (packet.empty()) return view;
  const auto flags = static_cast<std::uint8_t>(packet[0]);
  view.qos = static_cast<std::uint8_t>((flags >> 1) & 0x03u);
  view.retain = (flags & 0x01u) != 0;
  std::size_t topic_length = 0;
  std::size_t payload_length = 0;
  const char* topic_at = mqtt_get_publish_topic(packet, topic_length);
  const char* payload_at = mqtt_get_publish_data(packet, payload_length);
  // Both are needed: above QoS 0 the topic can be found while the payload reader fails for want of
  // an identifier.
  if (topic_at == nullptr || payload_at == nullptr) return view;
  view.readable = true;
  view.topic = std::string_view(topic_at, topic_length);
  view.payload = std::string_view(payload_at, payload_length);
  return view;
}

MqttNews mqtt_qos0_news(const MqttPublishView& publish, std::size_t max_payload_bytes) {
  if (publish.qos != 0) return MqttNews::refuse;
  // Tested before readable and size, so an oversized retained message is ignored and does not end
  // the session.
  if (publish.retain) return MqttNews::ignore;
  if (!publish.readable || publish.payload.size() > max_payload_bytes) return MqttNews::refuse;
  return MqttNews::take;
}

}  // namespace desktop
