#pragma once
// Cutting whole MQTT packets from the front of the bytes a session has
// received so far. The one framing rule of every MQTT pump: a packet is taken
// only once all of its bytes are there, and a packet larger than the caller's
// cap is refused as soon as its fixed header shows it, before its body is read.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace desktop {

enum class MqttFrameStatus : std::uint8_t {
  need_more,  // the front packet is not complete yet
  packet,     // the front `size` bytes are one whole packet
  malformed,  // the length field runs past 4 bytes, or the packet exceeds the cap
};

struct MqttFrame {
  MqttFrameStatus status = MqttFrameStatus::need_more;
  std::size_t size = 0;  // for packet: the packet's bytes at the front
};

// The packet at the front of `buffered`, which may hold less than one packet
// or several. A packet of fixed header alone (PINGRESP) is a packet.
MqttFrame mqtt_frame(std::string_view buffered, std::size_t max_packet_bytes);

}  // namespace desktop
