// The MQTT channel as the MQTT sessions drive it, over an in-memory byte
// stream: a login (whose password must not stay in the send buffer), then
// pumps until the broker's bytes run out, each packet read as a session reads
// a PUBLISH. The input is what the broker sends; the first byte picks the
// packet cap, how the bytes arrive, whether the broker then goes away, which
// packet the session refuses and the payload limit of its news rule.
//
// The packets handed out must be exactly those a cut of all the bytes at once
// gives, whatever the pieces, each whole and within the cap; a pump reads a
// bounded number of pieces; the channel ends with the error that fits.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/net/mqtt/mqtt_channel.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/mqtt/mqtt_framing.h"
#include "desktop/net/mqtt/mqtt_publish_reader.h"
#include "fuzz/fake_byte_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using desktop::MqttChannel;
using desktop::MqttError;
using desktop::MqttFrameStatus;

// The sessions' caps (CC2, Anycubic) and small ones that every input reaches.
constexpr std::array<std::size_t, 4> packet_caps{16, 300, 32936, 33024};
constexpr std::array<std::size_t, 4> payload_limits{0, 64, 4096, 32768};
constexpr std::string_view password = "Zx7Q1mB9-access-code";
// More pumps than any input needs: the loop ends once every byte was read.
constexpr int max_pumps = 100000;

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

std::uint8_t packet_type(std::string_view packet) { return static_cast<std::uint8_t>(packet[0]) >> 4; }

// A PUBLISH read as the sessions read it: whatever it points at lies inside
// the packet, and the news rule takes only what it may.
void check_publish(std::string_view packet, std::size_t payload_limit) {
  const desktop::MqttPublishView view = desktop::mqtt_read_publish(packet);
  const auto flags = static_cast<std::uint8_t>(packet[0]);
  FUZZ_CHECK(view.qos == ((flags >> 1) & 3u) && view.retain == ((flags & 1u) != 0));
  if (view.readable) {
    FUZZ_CHECK(inside(view.topic, packet) && inside(view.payload, packet));
    FUZZ_CHECK(view.payload.data() + view.payload.size() == packet.data() + packet.size());
    FUZZ_CHECK(view.topic.data() + view.topic.size() <= view.payload.data());
    // The topic's length prefix stands right before it.
    const auto* length = reinterpret_cast<const unsigned char*>(view.topic.data()) - 2;
    FUZZ_CHECK(inside(std::string_view(reinterpret_cast<const char*>(length), 2), packet));
    FUZZ_CHECK((std::size_t{length[0]} << 8 | length[1]) == view.topic.size());
  } else {
    FUZZ_CHECK(view.topic.empty() && view.payload.empty());
  }
  const desktop::MqttNews news = desktop::mqtt_qos0_news(view, payload_limit);
  if (news == desktop::MqttNews::take) {
    FUZZ_CHECK(view.qos == 0 && !view.retain && view.readable && view.payload.size() <= payload_limit);
  }
  if (news == desktop::MqttNews::ignore) FUZZ_CHECK(view.qos == 0 && view.retain);
}

struct Cut {
  std::vector<std::string> packets;
  bool malformed = false;
};

// Every packet of the bytes, cut at once.
Cut cut_at_once(std::string_view bytes, std::size_t cap) {
  Cut out;
  for (;;) {
    const desktop::MqttFrame frame = desktop::mqtt_frame(bytes, cap);
    if (frame.status == MqttFrameStatus::need_more) return out;
    if (frame.status == MqttFrameStatus::malformed) {
      out.malformed = true;
      return out;
    }
    out.packets.emplace_back(bytes.substr(0, frame.size));
    bytes.remove_prefix(frame.size);
  }
}

bool all_zero(const char* bytes, std::size_t length) {
  return std::all_of(bytes, bytes + length, [](char c) { return c == '\0'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::size_t cap = packet_caps[input.choice % packet_caps.size()];
  const std::size_t piece = (input.choice >> 2) % 8 == 0 ? 0 : std::size_t{1} << ((input.choice >> 2) % 8);
  const bool ends_closed = (input.choice & 0x20u) != 0;
  const std::size_t payload_limit = payload_limits[(input.choice >> 6) % payload_limits.size()];
  // The session refuses the first packet that is a DISCONNECT (as it
  // refuses anything it cannot use).
  const auto refused = [](std::string_view packet) { return packet_type(packet) == 14; };

  auto owned = std::make_unique<fuzz::FakeByteStream>(std::string(input.rest), piece, ends_closed);
  fuzz::FakeByteStream& broker = *owned;
  MqttChannel channel(std::move(owned), cap);
  desktop::Endpoint endpoint;
  endpoint.address = "10.213.0.2";
  endpoint.port = 1883;
  FUZZ_CHECK(channel.connect(endpoint, 0) == MqttError::none);

  // The login leaves no byte of itself in the send buffer.
  FUZZ_CHECK(channel.send_connect("tessaline-fuzz", "bblp", password, 20) == MqttError::none);
  FUZZ_CHECK(broker.written().find(password) != std::string::npos);
  const desktop::mqtt_codec_state& codec = channel.codec();
  FUZZ_CHECK(all_zero(codec.buffer, codec.buffer_length));

  std::vector<std::string> packets;
  const auto on_packet = [&](std::string_view packet) {
    FUZZ_CHECK(packet.size() >= 2 && packet.size() <= cap);
    FUZZ_CHECK(desktop::mqtt_get_total_length(packet, nullptr) == packet.size());
    if (packet_type(packet) == 3) check_publish(packet, payload_limit);
    packets.emplace_back(packet);
    return !refused(packet);
  };

  MqttError outcome = MqttError::none;
  for (int pump = 0; pump < max_pumps; ++pump) {
    const int reads_before = broker.reads();
    outcome = channel.receive(on_packet);
    FUZZ_CHECK(broker.reads() - reads_before <= MqttChannel::reads_per_pump);
    if (outcome != MqttError::none) break;
    if (broker.delivered() == broker.inbound().size() && !ends_closed) break;
  }

  // The same packets as a cut of everything at once, up to the first refused
  // one or the bytes that broke the framing.
  Cut expected = cut_at_once(input.rest, cap);
  const auto first_refused = std::find_if(expected.packets.begin(), expected.packets.end(),
                                          [&](const std::string& packet) { return refused(packet); });
  const bool refusal = first_refused != expected.packets.end();
  if (refusal) expected.packets.erase(first_refused + 1, expected.packets.end());
  FUZZ_CHECK(packets == expected.packets);
  if (refusal) {
    FUZZ_CHECK(outcome == MqttError::rejected);
  } else if (expected.malformed) {
    FUZZ_CHECK(outcome == MqttError::malformed);
  } else {
    FUZZ_CHECK(outcome == (ends_closed ? MqttError::closed : MqttError::none));
    FUZZ_CHECK(broker.delivered() == broker.inbound().size());
  }

  // A packet built in the channel goes out whole; a closed channel reads nothing.
  const std::size_t written = broker.written().size();
  FUZZ_CHECK(channel.send(desktop::mqtt_msg_pingreq(channel.codec())) == MqttError::none);
  FUZZ_CHECK(broker.written().substr(written) == std::string_view("\xc0\x00", 2));
  channel.close();
  FUZZ_CHECK(!broker.is_open());
  FUZZ_CHECK(channel.receive(on_packet) == MqttError::closed);
  return 0;
}
