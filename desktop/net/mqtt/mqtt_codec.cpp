/*
 * Turns packet fields into MQTT bytes and back. Each builder resets the state's message through
 * begin, checks its input, works out the remaining length and only then writes through a
 * PacketWriter, because the length stands in front of the content it counts. The sums and the
 * writes must therefore agree field by field. The readers first establish the packet's bounds with
 * whole_packet and then index inside them. Builders share one buffer and one message, so each
 * build overwrites the one before, while the identifier counter lives on between builds.
 */
#include "desktop/net/mqtt/mqtt_codec.h"

#include <algorithm>

namespace desktop {
namespace {

constexpr std::size_t max_text_bytes = 65535;
constexpr std::size_t max_length_bytes = 4;

// The type fills the high four bits and the flags the low four: PUBLISH (3) with flags 0x02 gives
// 0x32.
std::uint8_t first_byte(MqttPacketType type, std::uint8_t flags) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(type) << 4) | (flags & 0x0Fu));
}

// Counts the bytes fixed_header would write for this length, seven bits to a byte: 127 takes 1,
// 128 takes 2 and 16384 takes 3. The two must stay in step.
std::size_t length_field_bytes(std::size_t remaining) {
  std::size_t bytes = 1;
  while (remaining > 127) {
    remaining /= 128;
    ++bytes;
  }
  return bytes;
}

// Writes one packet front to back into the state's buffer. Every write is
// checked against the capacity, so a packet that does not fit leaves the
// writer failed and nothing past the buffer touched.
class PacketWriter {
 public:
  explicit PacketWriter(mqtt_codec_state& state) : state_(state) {}

  // used_ never passes buffer_length, since each write checks here first, so the subtraction
  // cannot wrap. Adding to used_ instead could overflow for a huge size.
  bool fits(std::size_t bytes) const { return bytes <= state_.buffer_length - used_; }

  void byte(std::uint8_t value) {
    if (!fits(1)) {
      failed_ = true;
      return;
    }
    state_.buffer[used_++] = static_cast<char>(value);
  }

  void u16(std::uint16_t value) {
    byte(static_cast<std::uint8_t>(value >> 8));
    byte(static_cast<std::uint8_t>(value & 0xFFu));
  }

  // Writes all the bytes or none. A later, shorter write may still fit after a failure, which is
  // harmless because failed_ stays set and finish then reports length 0.
  void raw(std::string_view bytes) {
    if (!fits(bytes.size())) {
      failed_ = true;
      return;
    }
    std::copy(bytes.begin(), bytes.end(), state_.buffer + used_);
    used_ += bytes.size();
  }

  // A UTF-8 string with its two length bytes; callers check the length first.
  void text(std::string_view value) {
    u16(static_cast<std::uint16_t>(value.size()));
    raw(value);
  }

  // Writes the length seven bits at a time, lowest first, with the top bit set while more follow:
  // 321 becomes 0xC1 0x02 (65 with the top bit, then 2). The loop tests at its end so that a
  // length of 0 still writes its one byte.
  void fixed_header(std::uint8_t first, std::size_t remaining) {
    byte(first);
    do {
      std::uint8_t digit = static_cast<std::uint8_t>(remaining % 128);
      remaining /= 128;
      if (remaining > 0) digit = static_cast<std::uint8_t>(digit | 0x80u);
      byte(digit);
    } while (remaining > 0);
  }

  bool failed() const { return failed_; }
  std::size_t used() const { return used_; }

  const mqtt_message* finish() {
    state_.message.data = state_.buffer;
    state_.message.length = failed_ ? 0 : used_;
    return &state_.message;
  }

 private:
  mqtt_codec_state& state_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Resets the outbound message before a build; null when there is no buffer.
mqtt_message* begin(mqtt_codec_state& state) {
  // Clears the fragmented fields as well; left over from an earlier PUBLISH, they would make a
  // sender refuse the next packet. last_message_id is untouched.
  state.message = mqtt_message{};
  if (state.buffer == nullptr) return nullptr;
  state.message.data = state.buffer;
  return &state.message;
}

const mqtt_message* nothing_built(mqtt_codec_state& state) {
  state.message.length = 0;
  return &state.message;
}

// Skips 0, which MQTT does not allow as an identifier and which the functions here use for "none".
std::uint16_t next_id(std::uint16_t id) { return id == 65535 ? 1 : static_cast<std::uint16_t>(id + 1); }

// The fixed header's size and the packet's total size, both inside `bytes`.
struct PacketBounds {
  std::size_t header = 0;
  std::size_t total = 0;
};

// Once this returns true, at least two bytes exist and header <= total <= bytes.size(), so callers
// may read packet[0] and subtract header from total without wrapping.
bool whole_packet(std::string_view bytes, PacketBounds& bounds) {
  bounds.total = mqtt_get_total_length(bytes, &bounds.header);
  return bounds.total != 0 && bounds.total <= bytes.size();
}

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Where the topic of a PUBLISH lies, and where the bytes after it begin.
struct TopicSpan {
  std::size_t at = 0;
  std::size_t length = 0;
  std::size_t after = 0;
};

bool publish_topic(std::string_view packet, const PacketBounds& bounds, TopicSpan& topic) {
  if ((static_cast<unsigned char>(packet[0]) >> 4) != static_cast<unsigned>(MqttPacketType::publish)) return false;
  if (bounds.total - bounds.header < 2) return false;
  topic.length = u16_at(packet, bounds.header);
  topic.at = bounds.header + 2;
  // Compared by subtraction, as the check above guarantees topic.at <= total. With header 2 and
  // total 9, a topic of 5 starts at 4 and just fits; 6 would run past the packet.
  if (topic.length > bounds.total - topic.at) return false;
  topic.after = topic.at + topic.length;
  return true;
}

std::uint8_t publish_qos(std::string_view packet) {
  return static_cast<std::uint8_t>((static_cast<unsigned char>(packet[0]) >> 1) & 0x03u);
}

}  // namespace

void mqtt_codec_init(mqtt_codec_state& state, std::span<char> buffer) {
  state = mqtt_codec_state{};
  state.buffer = buffer.data();
  state.buffer_length = buffer.size();
}

const mqtt_message* mqtt_msg_connect(mqtt_codec_state& state, const mqtt_connect_params& params) {
  if (begin(state) == nullptr) return nullptr;
  const bool v311 = params.protocol_ver == 2;
  if (!v311 && params.protocol_ver != 1) return nothing_built(state);
  const std::string_view protocol_name = v311 ? "MQTT" : "MQIsdp";
  const bool will = !params.will_topic.empty();
  // A password goes only behind a user name, so it alone gets an empty one.
  const bool user = !params.username.empty() || !params.password.empty();
  const bool password = !params.password.empty();
  // text() casts the size to 16 bits, so a 65536-byte text would declare length 0 and shift every
  // field after it.
  for (std::string_view text : {params.client_id, params.username, params.password, params.will_topic,
                                params.will_message}) {
    if (text.size() > max_text_bytes) return nothing_built(state);
  }
  if (will && params.will_qos > 2) return nothing_built(state);

  // Name with its length, level, flags, keepalive, then client id with its length: MQTT 3.1.1 with
  // a 3-byte client id gives 2+4+1+1+2+2+3 = 15. Five texts of capped size stay far below the
  // largest remaining length, so no further check is needed.
  std::size_t remaining = 2 + protocol_name.size() + 1 + 1 + 2 + 2 + params.client_id.size();
  if (will) remaining += 2 + params.will_topic.size() + 2 + params.will_message.size();
  if (user) remaining += 2 + params.username.size();
  if (password) remaining += 2 + params.password.size();

  std::uint8_t flags = 0;
  if (params.clean_session) flags |= 0x02u;
  if (will) {
    // The QoS takes bits 3 and 4; the check above keeps it at 2 or less, so it cannot spill into
    // the retain bit.
    flags = static_cast<std::uint8_t>(flags | 0x04u | (params.will_qos << 3));
    if (params.will_retain) flags |= 0x20u;
  }
  if (password) flags |= 0x40u;
  if (user) flags |= 0x80u;

  PacketWriter out(state);
  out.fixed_header(first_byte(MqttPacketType::connect, 0), remaining);
  out.text(protocol_name);
  out.byte(v311 ? 4 : 3);
  out.byte(flags);
  out.u16(params.keepalive);
  out.text(params.client_id);
  // MQTT fixes this order: client id, will topic, will message, user name, password. The flags say
  // which are present, so these conditions must match those that set the flags.
  if (will) {
    out.text(params.will_topic);
    out.text(params.will_message);
  }
  if (user) out.text(params.username);
  if (password) out.text(params.password);
  return out.finish();
}

const mqtt_message* mqtt_msg_subscribe(mqtt_codec_state& state, std::span<const mqtt_topic_filter> filters,
                                       std::uint16_t& id) {
  // Set first, so that every early return leaves 0.
  id = 0;
  if (begin(state) == nullptr) return nullptr;
  if (filters.empty()) return nothing_built(state);
  std::size_t remaining = 2;
  for (const mqtt_topic_filter& filter : filters) {
    if (filter.filter.empty() || filter.filter.size() > max_text_bytes || filter.qos > 2 ||
        filter.filter.find('\0') != std::string_view::npos) {
      return nothing_built(state);
    }
    remaining += 2 + filter.filter.size() + 1;
    // Checked per filter, so the sum stops growing as soon as four length bytes could no longer
    // hold it.
    if (remaining > mqtt_max_remaining_length) return nothing_built(state);
  }
  const std::uint16_t packet_id = next_id(state.last_message_id);
  PacketWriter out(state);
  out.fixed_header(first_byte(MqttPacketType::subscribe, 0x02), remaining);
  out.u16(packet_id);
  for (const mqtt_topic_filter& filter : filters) {
    out.text(filter.filter);
    out.byte(filter.qos);
  }
  const mqtt_message* built = out.finish();
  // The identifier is spent only on a packet that was built; a failed build leaves the counter
  // where it was.
  if (built->length != 0) {
    state.last_message_id = packet_id;
    id = packet_id;
  }
  return built;
}

const mqtt_message* mqtt_msg_publish(mqtt_codec_state& state, std::string_view topic, std::string_view payload,
                                     std::uint8_t qos, bool retain, std::uint16_t& id) {
  id = 0;
  if (begin(state) == nullptr) return nullptr;
  // Wildcards name many topics; a message is published to exactly one.
  if (topic.empty() || topic.size() > max_text_bytes || qos > 2 ||
      topic.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos) {
    return nothing_built(state);
  }
  const std::size_t head = 2 + topic.size() + (qos > 0 ? 2 : 0);
  // head is at most 2 + 65535 + 2, so the subtraction cannot wrap, and the payload size is tested
  // before it is added.
  if (payload.size() > mqtt_max_remaining_length - head) return nothing_built(state);
  const std::size_t remaining = head + payload.size();
  const std::uint16_t packet_id = qos > 0 ? next_id(state.last_message_id) : 0;
  std::uint8_t flags = static_cast<std::uint8_t>(qos << 1);
  if (retain) flags |= 0x01u;

  PacketWriter out(state);
  out.fixed_header(first_byte(MqttPacketType::publish, flags), remaining);
  out.text(topic);
  if (qos > 0) out.u16(packet_id);
  // If even the head does not fit, there is no fragment to describe and the message stays empty.
  if (out.failed()) return nothing_built(state);
  if (!out.fits(payload.size())) {
    // The head is built; the payload would have followed it.
    state.message.fragmented_msg_data_offset = out.used();
    // With a 2048-byte buffer, a 10-byte topic at QoS 0 and a 3000-byte payload, remaining is 3012
    // and the total 1 + 2 + 3012 = 3015, while the head ends at 15. The identifier is not advanced
    // on this path, and id stays 0.
    state.message.fragmented_msg_total_length = 1 + length_field_bytes(remaining) + remaining;
    return out.finish();
  }
  out.raw(payload);
  const mqtt_message* built = out.finish();
  // The payload was found to fit above, so this build cannot have failed and the identifier can be
  // taken without a check.
  if (qos > 0) {
    state.last_message_id = packet_id;
    id = packet_id;
  }
  return built;
}

const mqtt_message* mqtt_msg_pingreq(mqtt_codec_state& state) {
  if (begin(state) == nullptr) return nullptr;
  PacketWriter out(state);
  out.fixed_header(first_byte(MqttPacketType::pingreq, 0), 0);
  return out.finish();
}

const mqtt_message* mqtt_msg_disconnect(mqtt_codec_state& state) {
  if (begin(state) == nullptr) return nullptr;
  PacketWriter out(state);
  out.fixed_header(first_byte(MqttPacketType::disconnect, 0), 0);
  return out.finish();
}

std::size_t mqtt_get_total_length(std::string_view bytes, std::size_t* fixed_header_length) {
  if (fixed_header_length != nullptr) *fixed_header_length = 0;
  std::size_t remaining = 0;
  std::size_t multiplier = 1;
  // Looks at index 1 to 4 at most, so the loop stays inside both the bytes given and MQTT's length
  // field.
  const std::size_t last = std::min(bytes.size(), 1 + max_length_bytes);
  for (std::size_t at = 1; at < last; ++at) {
    const auto digit = static_cast<unsigned char>(bytes[at]);
    remaining += (digit & 0x7Fu) * multiplier;
    if ((digit & 0x80u) == 0) {
      if (fixed_header_length != nullptr) *fixed_header_length = at + 1;
      // For 0xC1 0x02 after the type byte, remaining is 65 + 2 * 128 = 321, the header 3 and the
      // total 324. The total may exceed bytes.size(); callers compare the two.
      return at + 1 + remaining;
    }
    multiplier *= 128;
  }
  return 0;
}

MqttPacketType mqtt_packet_type(std::string_view packet) {
  if (packet.empty()) return MqttPacketType{};
  return static_cast<MqttPacketType>(static_cast<unsigned char>(packet[0]) >> 4);
}

bool mqtt_has_valid_msg_hdr(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const unsigned type = first >> 4;
  const unsigned flags = first & 0x0Fu;
  switch (type) {
    case 0:
    case 15:
      return false;
    case static_cast<unsigned>(MqttPacketType::publish): {
      const unsigned qos = (flags >> 1) & 0x03u;
      const bool dup = (flags & 0x08u) != 0;
      return qos != 3 && !(dup && qos == 0);
    }
    case static_cast<unsigned>(MqttPacketType::pubrel):
    case static_cast<unsigned>(MqttPacketType::subscribe):
    case static_cast<unsigned>(MqttPacketType::unsubscribe):
      return flags == 0x02u;
    default:
      return flags == 0;
  }
}

const char* mqtt_get_publish_topic(std::string_view packet, std::size_t& length) {
  length = 0;
  PacketBounds bounds;
  TopicSpan topic;
  if (!whole_packet(packet, bounds) || !publish_topic(packet, bounds, topic)) return nullptr;
  length = topic.length;
  return packet.data() + topic.at;
}

const char* mqtt_get_publish_data(std::string_view packet, std::size_t& length) {
  length = 0;
  PacketBounds bounds;
  TopicSpan topic;
  if (!whole_packet(packet, bounds) || !publish_topic(packet, bounds, topic)) return nullptr;
  std::size_t at = topic.after;
  // Above QoS 0 a two-byte identifier sits between topic and payload and must not be handed out as
  // payload. A packet that ends before it is unreadable, though its topic can still be read.
  if (publish_qos(packet) > 0) {
    if (bounds.total - at < 2) return nullptr;
    at += 2;
  }
  length = bounds.total - at;
  return packet.data() + at;
}

std::uint16_t mqtt_get_id(std::string_view packet) {
  PacketBounds bounds;
  if (!whole_packet(packet, bounds)) return 0;
  const unsigned type = static_cast<unsigned char>(packet[0]) >> 4;
  // Relies on the enumerators from puback (4) to unsuback (11) being consecutive: all these types
  // carry the identifier first after the fixed header.
  if (type >= static_cast<unsigned>(MqttPacketType::puback) &&
      type <= static_cast<unsigned>(MqttPacketType::unsuback)) {
    return bounds.total - bounds.header >= 2 ? u16_at(packet, bounds.header) : 0;
  }
  TopicSpan topic;
  if (!publish_topic(packet, bounds, topic) || publish_qos(packet) == 0) return 0;
  return bounds.total - topic.after >= 2 ? u16_at(packet, topic.after) : 0;
}

}  // namespace desktop
