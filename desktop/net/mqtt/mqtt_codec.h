#pragma once
// MQTT 3.1.1 packets, built in a buffer the session owns and read in place.
// Pure: no allocation, no I/O, no clock. Each MQTT session (Elegoo CC2 now,
// Bambu and Anycubic later) does its own I/O and state machine; the codec
// only writes and reads bytes.
//
// Builders write into the state's buffer and return the state's outbound
// message, valid until the next build. A packet that does not fit, or that
// MQTT forbids (an empty topic or filter, a QoS above 2, a text over 65535
// bytes), gives a message of length 0. A PUBLISH whose payload does not fit
// keeps only its head and leaves the fragmented total length set, so that a
// sender that refuses fragments never sends half a packet.
//
// Readers are given exactly the bytes of one packet and never look past them
// or past the packet's own remaining length: at most 4 length bytes, and the
// topic and packet identifier only where they lie inside the packet.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace desktop {

// Control packet types (the high nibble of the first byte).
enum class MqttPacketType : std::uint8_t {
  connect = 1,
  connack = 2,
  publish = 3,
  puback = 4,
  pubrec = 5,
  pubrel = 6,
  pubcomp = 7,
  subscribe = 8,
  suback = 9,
  unsubscribe = 10,
  unsuback = 11,
  pingreq = 12,
  pingresp = 13,
  disconnect = 14,
};

// The largest remaining length MQTT's four length bytes can carry.
inline constexpr std::size_t mqtt_max_remaining_length = 268435455;

struct mqtt_message {
  const char* data = nullptr;  // into the state's buffer
  std::size_t length = 0;      // 0: nothing was built
  // Set when a PUBLISH did not fit: the size the whole packet would have had,
  // and where its payload would have begun. Senders refuse such a message.
  std::size_t fragmented_msg_total_length = 0;
  std::size_t fragmented_msg_data_offset = 0;
};

// One per session, pointed at a fixed buffer of the session's own.
struct mqtt_codec_state {
  mqtt_message message;
  std::uint16_t last_message_id = 0;  // of the last SUBSCRIBE (or PUBLISH above QoS 0)
  char* buffer = nullptr;
  std::size_t buffer_length = 0;
};

struct mqtt_connect_params {
  std::string_view client_id = {};
  std::string_view username = {};    // empty: left out, unless a password is given
  std::string_view password = {};    // empty: left out
  std::string_view will_topic = {};  // empty: no will (the will fields below are then unused)
  std::string_view will_message = {};
  std::uint16_t keepalive = 0;  // seconds
  std::uint8_t will_qos = 0;
  bool will_retain = false;
  bool clean_session = true;
  std::uint8_t protocol_ver = 2;  // 1: MQTT 3.1 ("MQIsdp", level 3); 2: MQTT 3.1.1 ("MQTT", level 4)
};

struct mqtt_topic_filter {
  std::string_view filter = {};
  std::uint8_t qos = 0;
};

// Points the state at `buffer` and forgets any earlier message and identifier.
void mqtt_codec_init(mqtt_codec_state& state, std::span<char> buffer);

// Builders: every one returns &state.message (null only for a state without
// a buffer).
const mqtt_message* mqtt_msg_connect(mqtt_codec_state& state, const mqtt_connect_params& params);
// Advances the packet identifier (past 65535 it wraps to 1, never 0) and
// writes it to `id`; 0 there when nothing was built.
const mqtt_message* mqtt_msg_subscribe(mqtt_codec_state& state, std::span<const mqtt_topic_filter> filters,
                                       std::uint16_t& id);
// QoS 0 carries no identifier (`id` gets 0); above QoS 0 the identifier
// advances as for SUBSCRIBE. The topic may hold no wildcard and no NUL.
const mqtt_message* mqtt_msg_publish(mqtt_codec_state& state, std::string_view topic, std::string_view payload,
                                     std::uint8_t qos, bool retain, std::uint16_t& id);
const mqtt_message* mqtt_msg_pingreq(mqtt_codec_state& state);
const mqtt_message* mqtt_msg_disconnect(mqtt_codec_state& state);

// The size of the packet at the front of `bytes` (fixed header plus remaining
// length), read from the type byte and 1 to 4 length bytes; 0 when `bytes`
// ends before the length field does, or the field runs past 4 bytes. The
// fixed header's size goes to `fixed_header_length` when it is not null.
std::size_t mqtt_get_total_length(std::string_view bytes, std::size_t* fixed_header_length);

// The control packet type in the high nibble of the first byte (0 for no
// bytes); types 0 and 15, which MQTT reserves, come back as they are.
MqttPacketType mqtt_packet_type(std::string_view packet);

// False for no bytes, type 0 or 15, or fixed-header flags that MQTT 3.1.1
// forbids (PUBREL, SUBSCRIBE and UNSUBSCRIBE need 0010; PUBLISH refuses QoS 3
// and DUP with QoS 0; every other type needs 0000). Reads the first byte only.
bool mqtt_has_valid_msg_hdr(std::string_view bytes);

// The topic, or the payload, of the PUBLISH packet `packet` (its whole bytes):
// a pointer into it and the length in `length`; null (length 0) when the
// bytes do not hold the whole packet or it is too short for what it declares.
// The payload follows the packet identifier above QoS 0 and may be empty.
const char* mqtt_get_publish_topic(std::string_view packet, std::size_t& length);
const char* mqtt_get_publish_data(std::string_view packet, std::size_t& length);

// The packet identifier of a PUBACK to UNSUBACK packet (right after the fixed
// header), or of a PUBLISH above QoS 0 (right after the topic); 0 for every
// other packet and when the identifier does not lie inside the packet.
std::uint16_t mqtt_get_id(std::string_view packet);

}  // namespace desktop
