// The MQTT codec and framing: received bytes cut into packets (whole, and fed
// in pieces), every reader run on each packet and on the raw bytes (a heap
// copy of exactly their size, so that a read past them is caught), and
// packets built from the input read back. The first byte picks the packet
// cap, how the stream is cut, the send buffer size and the QoS; the rest is
// the stream, and also topic, payload and client id split by marker lines.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/net/mqtt/mqtt_acks.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/mqtt/mqtt_framing.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using desktop::MqttFrame;
using desktop::MqttFrameStatus;

constexpr std::array<std::size_t, 4> packet_caps{16, 300, 4096, 32936};
constexpr std::array<std::size_t, 4> send_buffers{8, 64, 512, 2048};

// An exact-size heap copy: ASan reports any read past its end.
struct ExactCopy {
  explicit ExactCopy(std::string_view bytes) : data(new char[std::max<std::size_t>(bytes.size(), 1)]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  std::string_view view() const { return {data.get(), size}; }
  std::unique_ptr<char[]> data;
  std::size_t size;
};

bool inside(const char* at, std::size_t length, std::string_view bytes) {
  return at >= bytes.data() && length <= bytes.size() && at - bytes.data() <= static_cast<std::ptrdiff_t>(bytes.size() - length);
}

struct PublishRead {
  bool topic_found = false;
  bool payload_found = false;
  std::string_view topic;
  std::string_view payload;
};

// Every reader on `bytes`; whatever they point at lies inside them.
PublishRead read_all(std::string_view bytes) {
  std::size_t header = 0;
  const std::size_t total = desktop::mqtt_get_total_length(bytes, &header);
  if (total != 0) {
    FUZZ_CHECK(header >= 2 && header <= 5 && header <= bytes.size() && total >= header);
  } else {
    FUZZ_CHECK(header == 0);
  }
  (void)desktop::mqtt_has_valid_msg_hdr(bytes);
  (void)desktop::mqtt_get_id(bytes);
  (void)desktop::mqtt_connack_code(bytes);
  (void)desktop::mqtt_suback_grants_qos0(bytes, 1, 3);

  PublishRead read;
  std::size_t length = 0;
  if (const char* topic = desktop::mqtt_get_publish_topic(bytes, length)) {
    FUZZ_CHECK(inside(topic, length, bytes));
    read.topic_found = true;
    read.topic = std::string_view(topic, length);
  } else {
    FUZZ_CHECK(length == 0);
  }
  if (const char* payload = desktop::mqtt_get_publish_data(bytes, length)) {
    FUZZ_CHECK(inside(payload, length, bytes));
    FUZZ_CHECK(read.topic_found);
    // The payload runs to the packet's end, behind the topic.
    FUZZ_CHECK(payload + length == bytes.data() + total);
    FUZZ_CHECK(payload >= read.topic.data() + read.topic.size());
    read.payload_found = true;
    read.payload = std::string_view(payload, length);
  }
  if (read.topic_found) FUZZ_CHECK(total != 0 && total <= bytes.size());
  return read;
}

// The packets a stream holds, cut as one piece or fed `step` bytes at a time
// (1, 2, ..., step, 1, ...), and whether it ended malformed.
struct Cut {
  std::vector<std::string> packets;
  bool malformed = false;
};

Cut cut(std::string_view stream, std::size_t cap, std::size_t step) {
  Cut out;
  std::string buffered;
  std::size_t piece = 1;
  while (!stream.empty() && !out.malformed) {
    const std::size_t take = step == 0 ? stream.size() : std::min(stream.size(), piece);
    buffered.append(stream.substr(0, take));
    stream.remove_prefix(take);
    if (step != 0) piece = piece % step + 1;
    for (;;) {
      const MqttFrame frame = desktop::mqtt_frame(buffered, cap);
      if (frame.status == MqttFrameStatus::need_more) {
        FUZZ_CHECK(frame.size == 0);
        // At most one unfinished packet, never above the cap, waits.
        FUZZ_CHECK(buffered.size() < 5 || buffered.size() < desktop::mqtt_get_total_length(buffered, nullptr));
        FUZZ_CHECK(buffered.size() < std::max<std::size_t>(cap, 5));
        break;
      }
      if (frame.status == MqttFrameStatus::malformed) {
        FUZZ_CHECK(frame.size == 0);
        out.malformed = true;
        break;
      }
      FUZZ_CHECK(frame.size >= 2 && frame.size <= cap && frame.size <= buffered.size());
      const std::string packet = buffered.substr(0, frame.size);
      FUZZ_CHECK(desktop::mqtt_get_total_length(packet, nullptr) == packet.size());
      const ExactCopy exact(packet);
      read_all(exact.view());
      out.packets.push_back(packet);
      buffered.erase(0, frame.size);
    }
  }
  return out;
}

void check_publish(desktop::mqtt_codec_state& state, std::string_view topic, std::string_view payload,
                   std::uint8_t qos, bool retain) {
  std::uint16_t id = 99;
  const desktop::mqtt_message* message = desktop::mqtt_msg_publish(state, topic, payload, qos, retain, id);
  FUZZ_CHECK(message != nullptr && message->length <= state.buffer_length);
  if (message->length == 0) {
    FUZZ_CHECK(id == 0);
    return;
  }
  const std::string_view built(message->data, message->length);
  if (message->fragmented_msg_total_length != 0) {
    // Only the head was built: the whole would not have fitted.
    FUZZ_CHECK(message->fragmented_msg_total_length > state.buffer_length);
    FUZZ_CHECK(message->fragmented_msg_data_offset == message->length);
    FUZZ_CHECK(desktop::mqtt_get_total_length(built, nullptr) == message->fragmented_msg_total_length);
    return;
  }
  FUZZ_CHECK(qos <= 2 && !topic.empty() && topic.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos);
  FUZZ_CHECK(desktop::mqtt_has_valid_msg_hdr(built));
  const MqttFrame frame = desktop::mqtt_frame(built, built.size());
  FUZZ_CHECK(frame.status == MqttFrameStatus::packet && frame.size == built.size());
  const ExactCopy exact(built);
  const PublishRead read = read_all(exact.view());
  FUZZ_CHECK(read.topic_found && read.payload_found);
  FUZZ_CHECK(read.topic == topic && read.payload == payload);
  FUZZ_CHECK(desktop::mqtt_get_id(exact.view()) == id);
  FUZZ_CHECK((qos == 0) == (id == 0));
  FUZZ_CHECK(((static_cast<unsigned char>(built[0]) & 0x01u) != 0) == retain);
}

void check_subscribe(desktop::mqtt_codec_state& state, std::string_view a, std::string_view b, std::uint8_t qos) {
  const std::array<desktop::mqtt_topic_filter, 2> filters{{{a, qos}, {b, 0}}};
  std::uint16_t id = 99;
  const std::uint16_t before = state.last_message_id;
  const desktop::mqtt_message* message = desktop::mqtt_msg_subscribe(state, filters, id);
  FUZZ_CHECK(message != nullptr && message->length <= state.buffer_length);
  if (message->length == 0) {
    FUZZ_CHECK(id == 0 && state.last_message_id == before);
    return;
  }
  FUZZ_CHECK(id != 0 && id == state.last_message_id);
  const std::string_view built(message->data, message->length);
  FUZZ_CHECK(desktop::mqtt_has_valid_msg_hdr(built));
  std::size_t header = 0;
  FUZZ_CHECK(desktop::mqtt_get_total_length(built, &header) == built.size());
  FUZZ_CHECK(desktop::mqtt_get_id(ExactCopy(built).view()) == id);
  // The identifier, then each filter with its requested QoS.
  FUZZ_CHECK(built.size() == header + 2 + (2 + a.size() + 1) + (2 + b.size() + 1));
  FUZZ_CHECK(built.substr(header + 4, a.size()) == a);
  FUZZ_CHECK(static_cast<std::uint8_t>(built[header + 4 + a.size()]) == qos);
}

void check_connect(desktop::mqtt_codec_state& state, std::string_view client, std::string_view user,
                   std::string_view password) {
  desktop::mqtt_connect_params params;
  params.client_id = client;
  params.username = user;
  params.password = password;
  params.keepalive = 20;
  const desktop::mqtt_message* message = desktop::mqtt_msg_connect(state, params);
  FUZZ_CHECK(message != nullptr && message->length <= state.buffer_length);
  if (message->length == 0) return;
  const std::string_view built(message->data, message->length);
  FUZZ_CHECK(desktop::mqtt_has_valid_msg_hdr(built));
  std::size_t header = 0;
  FUZZ_CHECK(desktop::mqtt_get_total_length(built, &header) == built.size());
  FUZZ_CHECK(built.substr(header, 7) == std::string_view("\0\4MQTT\4", 7));
  const auto flags = static_cast<unsigned char>(built[header + 7]);
  FUZZ_CHECK(((flags & 0x80u) != 0) == (!user.empty() || !password.empty()));
  FUZZ_CHECK(((flags & 0x40u) != 0) == !password.empty());
  // The password, when there is one, closes the packet.
  if (!password.empty()) FUZZ_CHECK(built.substr(built.size() - password.size()) == password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::size_t cap = packet_caps[input.choice % packet_caps.size()];
  const std::size_t step = (input.choice >> 2) % 8;

  const ExactCopy raw(input.rest);
  read_all(raw.view());

  // How the bytes arrive must not change the packets they hold.
  const Cut whole = cut(input.rest, cap, 0);
  const Cut pieces = cut(input.rest, cap, step == 0 ? 1 : step);
  FUZZ_CHECK(whole.packets == pieces.packets);
  FUZZ_CHECK(whole.malformed == pieces.malformed);

  std::array<char, 2048> buffer{};
  desktop::mqtt_codec_state state;
  desktop::mqtt_codec_init(state, std::span(buffer).first(send_buffers[(input.choice >> 5) % send_buffers.size()]));
  const std::uint8_t qos = static_cast<std::uint8_t>((input.choice >> 6) % 4);
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 3);
  check_publish(state, parts[0], parts[1], qos, (input.choice & 0x10u) != 0);
  check_subscribe(state, parts[0], parts[2], qos);
  check_connect(state, parts[2], parts[0], parts[1]);
  return 0;
}
