/*
 * Reads CONNACK and SUBACK packets by checking size, first byte and length byte before any other
 * field, and treats each deviation as a refusal. It keeps no state, so the caller supplies the id
 * and filter count of its own SUBSCRIBE.
 */
#include "desktop/net/mqtt/mqtt_acks.h"

#include "desktop/net/mqtt/mqtt_codec.h"

namespace desktop {
namespace {

// The cast keeps codes such as 0x80 positive where char is signed.
std::uint8_t byte_at(std::string_view packet, std::size_t at) { return static_cast<std::uint8_t>(packet[at]); }

// The type fills the high four bits and the flags below are 0: type 2, CONNACK, gives 0x20.
std::uint8_t first_byte(MqttPacketType type) { return static_cast<std::uint8_t>(static_cast<unsigned>(type) << 4); }

}  // namespace

std::optional<std::uint8_t> mqtt_connack_code(std::string_view packet) {
  if (packet.size() != 4 || byte_at(packet, 0) != first_byte(MqttPacketType::connack) || byte_at(packet, 1) != 2 ||
      byte_at(packet, 2) != 0) {
    return std::nullopt;
  }
  return byte_at(packet, 3);
}

MqttConnack mqtt_connack_outcome(std::string_view packet) {
  const std::optional<std::uint8_t> code = mqtt_connack_code(packet);
  if (!code) return MqttConnack::refused;
  if (*code == mqtt_connack_accepted) return MqttConnack::accepted;
  if (*code == mqtt_connack_bad_credentials || *code == mqtt_connack_not_authorized) return MqttConnack::login_refused;
  return MqttConnack::refused;
}

// With 3 filters the packet has 7 bytes, its length byte says 5, and the codes stand at 4 to 6.
// The limit of 125 keeps 2 + count within 127, the most a single length byte can express.
bool mqtt_suback_grants_qos0(std::string_view packet, std::uint16_t id, std::size_t count) {
  // Two identifier bytes and one code per filter, behind one length byte.
  if (count == 0 || count > 125 || packet.size() != 4 + count) return false;
  if (byte_at(packet, 0) != first_byte(MqttPacketType::suback) || byte_at(packet, 1) != 2 + count) return false;
  if (mqtt_get_id(packet) != id) return false;
  for (std::size_t at = 4; at < packet.size(); ++at) {
    if (byte_at(packet, at) != 0) return false;
  }
  return true;
}

}  // namespace desktop
