/*
 * Carries one MQTT connection in both directions. Outgoing packets are built by the codec in
 * send_buffer_ and written to the stream in one call; incoming bytes gather in received_, where
 * receive and take_packets cut them into packets for the handler. connect must succeed before send
 * or receive can get anything through, and both connect and close empty received_, so no half
 * packet crosses from one connection to the next.
 */
#include "desktop/net/mqtt/mqtt_channel.h"

#include <utility>

#include "core/text/secure_wipe.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/mqtt/mqtt_framing.h"

namespace desktop {

MqttError mqtt_error(StreamError error) {
  switch (error) {
    case StreamError::none:
      return MqttError::none;
    case StreamError::refused:
      return MqttError::refused;
    case StreamError::timed_out:
      return MqttError::timed_out;
    case StreamError::closed:
      return MqttError::closed;
    case StreamError::failed:
      break;
  }
  return MqttError::failed;
}

MqttChannel::MqttChannel(std::unique_ptr<ByteStream> stream, std::size_t max_packet_bytes)
    : stream_(std::move(stream)), max_packet_bytes_(max_packet_bytes) {
  mqtt_codec_init(codec_, send_buffer_);
}

MqttChannel::~MqttChannel() {
  close();
  wipe_send_buffer();
}

MqttError MqttChannel::connect(const Endpoint& endpoint, std::uint64_t deadline_ms) {
  received_.clear();
  return mqtt_error(stream_->connect(endpoint, deadline_ms));
}

MqttError MqttChannel::send(const mqtt_message* message) {
  // A fragmented PUBLISH has a nonzero length too, so the length alone would let a lone head go
  // out; the fragmented total is what tells it apart.
  if (message == nullptr || message->data == nullptr || message->length == 0 ||
      message->fragmented_msg_total_length != 0) {
    return MqttError::unsendable;
  }
  return mqtt_error(stream_->write_all(std::string_view(message->data, message->length), now_ms() + send_budget_ms));
}

void MqttChannel::wipe_send_buffer() { tessaline::core::wipe_bytes(send_buffer_.data(), send_buffer_.size()); }

MqttError MqttChannel::send_connect(std::string_view client_id, std::string_view username, std::string_view password,
                                    std::uint16_t keepalive_s) {
  mqtt_connect_params params;
  params.client_id = client_id;
  params.username = username;
  params.password = password;
  params.keepalive = keepalive_s;
  params.clean_session = true;
  params.protocol_ver = 2;
  const MqttError sent = send(mqtt_msg_connect(codec_, params));
  // Wiped on failure as well. The codec's message still points at these bytes, now zeros, so it
  // must not be sent again.
  wipe_send_buffer();
  return sent;
}

MqttError MqttChannel::receive(const std::function<bool(std::string_view packet)>& on_packet) {
  std::array<char, read_piece_bytes> piece{};
  // At most 12 pieces of 4096 bytes, 49152 in all, are read per call; anything beyond that waits
  // in the stream for the next call.
  for (int read = 0; read < reads_per_pump; ++read) {
    // A deadline already reached still gets one look: a read that would
    // have to wait reports timed_out, which here means "nothing more now".
    const StreamRead got = stream_->read_some(piece, now_ms());
    if (got.error == StreamError::timed_out) return MqttError::none;
    if (got.error != StreamError::none) return mqtt_error(got.error);
    received_.append(piece.data(), got.bytes);
    // Packets are handed over after each read, so those that arrived before the broker closed are
    // delivered before closed is returned.
    if (const MqttError taken = take_packets(on_packet); taken != MqttError::none) return taken;
  }
  return MqttError::none;
}

MqttError MqttChannel::take_packets(const std::function<bool(std::string_view packet)>& on_packet) {
  std::size_t used = 0;
  MqttError outcome = MqttError::none;
  for (;;) {
    // A view into received_, which must not change until the erase below; the handler may use its
    // packet only during the call.
    const std::string_view rest = std::string_view(received_).substr(used);
    const MqttFrame frame = mqtt_frame(rest, max_packet_bytes_);
    if (frame.status == MqttFrameStatus::need_more) break;
    if (frame.status == MqttFrameStatus::malformed) {
      outcome = MqttError::malformed;
      break;
    }
    // Counted before the handler runs, so a rejected packet is removed too. Malformed bytes are
    // not counted and stay at the front.
    used += frame.size;
    if (!on_packet(rest.substr(0, frame.size))) {
      outcome = MqttError::rejected;
      break;
    }
  }
  // One erase after the loop moves the leftover bytes once: with packets of 4 and 2 bytes in a
  // 10-byte buffer, used is 6 and 4 bytes stay.
  received_.erase(0, used);
  return outcome;
}

void MqttChannel::close() {
  stream_->close();
  received_.clear();
}

}  // namespace desktop
