#pragma once
// One MQTT connection to a broker over a byte stream (plain TCP, or TLS on
// TCP), shared by the MQTT printer sessions: packets that the codec builds in
// the channel's fixed send buffer go out whole within a time budget, and the
// bytes that arrive are cut into whole packets for the session. The channel
// knows MQTT's framing and nothing of a printer: topics, acknowledgements and
// the session's state machine stay with the session, which never learns
// whether TLS sits below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/net/endpoint.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/stream/byte_stream.h"

namespace desktop {

enum class MqttError : std::uint8_t {
  none,
  refused,     // the stream: the local peer gate or the peer refused the connection
  timed_out,   // the stream: the deadline or send budget passed first
  closed,      // the stream: not open, or the broker ended the connection
  failed,      // the stream failed otherwise
  unsendable,  // the message is missing, empty or only the head of a fragmented PUBLISH
  malformed,   // received bytes broke MQTT's framing or exceeded the packet cap
  rejected,    // the session's packet handler refused a packet
};

MqttError mqtt_error(StreamError error);

class MqttChannel {
 public:
  // Every outgoing packet is built here, without allocation.
  static constexpr std::size_t send_buffer_bytes = 2048;
  // One pump reads at most this many pieces of this size, which bounds the
  // time a pump may spend on a chatty broker.
  static constexpr std::size_t read_piece_bytes = 4096;
  static constexpr int reads_per_pump = 12;
  // How long one packet may take to go out, from the first attempt.
  static constexpr std::uint64_t send_budget_ms = 1000;

  // `stream` is not connected yet (or already is, for a caller that made it).
  // Received packets above `max_packet_bytes` are malformed.
  MqttChannel(std::unique_ptr<ByteStream> stream, std::size_t max_packet_bytes);
  // Closes the stream and wipes the send buffer.
  ~MqttChannel();
  MqttChannel(const MqttChannel&) = delete;
  MqttChannel& operator=(const MqttChannel&) = delete;

  // Connects the stream (the layers below first) by the deadline.
  MqttError connect(const Endpoint& endpoint, std::uint64_t deadline_ms);

  // The codec state on the send buffer: build a packet, then send it.
  mqtt_codec_state& codec() { return codec_; }

  // Sends a message built in this channel's codec, whole, within
  // send_budget_ms. After a failure the connection is only good for closing.
  MqttError send(const mqtt_message* message);

  // Zeroes the whole send buffer: after a packet that carried a secret.
  void wipe_send_buffer();

  // Logs in: a CONNECT for a clean MQTT 3.1.1 session without a will, with
  // `username` and `password` (the printer's access code or login), sent as
  // by `send`. The send buffer is wiped afterwards, whatever happened: the
  // packet held the password. The caller wipes its own copy.
  MqttError send_connect(std::string_view client_id, std::string_view username, std::string_view password,
                         std::uint16_t keepalive_s);

  // Reads what has arrived, without waiting, and hands each whole packet to
  // `on_packet` in order (a false return stops with rejected). None when the
  // stream has nothing more for now; the bytes of a packet still arriving are
  // kept for the next call.
  MqttError receive(const std::function<bool(std::string_view packet)>& on_packet);

  void close();

 private:
  MqttError take_packets(const std::function<bool(std::string_view packet)>& on_packet);

  std::unique_ptr<ByteStream> stream_;
  std::size_t max_packet_bytes_;
  std::array<char, send_buffer_bytes> send_buffer_{};
  mqtt_codec_state codec_;
  std::string received_;  // bytes not yet cut into packets: less than one packet between calls
};

}  // namespace desktop
