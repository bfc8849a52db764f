// The WebSocket frame codec: one server frame decoded from the front of the
// bytes, and the reader fed the same byte stream whole and in pieces. The
// first byte picks the message limit and how the stream is cut.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/net/websocket/websocket_frame.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/utf8_reference.h"

namespace {

using desktop::WsDecodeStatus;
using desktop::WsEvent;
using desktop::WsOpcode;
using Kind = WsEvent::Kind;

constexpr std::array<std::size_t, 4> message_limits{16, 125, 300, 65536};
constexpr std::size_t max_header = 14;  // 2 bytes, 8 of length, 4 of mask

bool control(WsOpcode opcode) { return (static_cast<unsigned>(opcode) & 0x8u) != 0; }

// What a decoded frame must look like, and that encoding it again (unmasked
// by hand: servers do not mask) gives back the bytes it was decoded from.
void check_frame(std::string_view bytes, std::size_t max_payload) {
  const desktop::WsDecoded decoded = desktop::decode_ws_frame(bytes, max_payload);
  if (decoded.status != WsDecodeStatus::frame) {
    FUZZ_CHECK(decoded.consumed == 0);
    return;
  }
  const desktop::WsFrame& frame = decoded.frame;
  FUZZ_CHECK(decoded.consumed <= bytes.size());
  FUZZ_CHECK(decoded.consumed >= frame.payload.size() + 2);
  FUZZ_CHECK(frame.payload.size() <= max_payload);
  FUZZ_CHECK(!control(frame.opcode) || (frame.fin && frame.payload.size() <= desktop::ws_max_control_payload));
  if (!frame.fin) return;
  std::string encoded = desktop::encode_ws_frame(frame.opcode, frame.payload, {0, 0, 0, 0});
  const std::size_t length_bytes = encoded.size() - frame.payload.size() - 4;
  encoded[1] = static_cast<char>(encoded[1] & 0x7F);
  encoded.erase(length_bytes, 4);
  // Only the shortest length form round-trips; a server may use a longer one.
  if (encoded.size() == decoded.consumed) FUZZ_CHECK(bytes.substr(0, decoded.consumed) == encoded);
  const desktop::WsDecoded again = desktop::decode_ws_frame(encoded, max_payload);
  FUZZ_CHECK(again.status == WsDecodeStatus::frame);
  FUZZ_CHECK(again.frame.opcode == frame.opcode && again.frame.payload == frame.payload);
}

struct Seen {
  Kind kind;
  std::string payload;
};

bool terminal(Kind kind) {
  return kind == Kind::protocol_error || kind == Kind::too_large || kind == Kind::close;
}

// Events until the stream needs more or ends the connection; every event
// within the reader's promises.
bool drain(desktop::WsReader& reader, std::size_t max_message, std::vector<Seen>& seen) {
  for (;;) {
    WsEvent event = reader.next();
    if (event.kind == Kind::need_more) {
      // At most one unfinished frame is held back.
      FUZZ_CHECK(reader.buffered() < max_header + std::max(max_message, desktop::ws_max_control_payload));
      return true;
    }
    if (event.kind == Kind::text) {
      FUZZ_CHECK(event.payload.size() <= max_message);
      FUZZ_CHECK(fuzz::utf8_reference_valid(event.payload));
    }
    if (event.kind == Kind::ping) FUZZ_CHECK(event.payload.size() <= desktop::ws_max_control_payload);
    seen.push_back({event.kind, std::move(event.payload)});
    if (terminal(seen.back().kind)) return false;
  }
}

std::vector<Seen> read_stream(std::string_view stream, std::size_t max_message, std::size_t step) {
  desktop::WsReader reader(max_message);
  std::vector<Seen> seen;
  std::size_t piece = 1;
  while (!stream.empty()) {
    const std::size_t take = std::min(stream.size(), step == 0 ? stream.size() : piece);
    reader.feed(stream.substr(0, take));
    stream.remove_prefix(take);
    if (!drain(reader, max_message, seen)) break;
    if (step != 0) piece = piece % step + 1;  // 1, 2, ..., step, 1, 2, ...
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::size_t max_message = message_limits[input.choice % message_limits.size()];
  const std::size_t step = (input.choice >> 2) % 16;  // 0: the whole stream at once

  check_frame(input.rest, max_message);

  // How the bytes arrive must not change what they mean.
  const std::vector<Seen> whole = read_stream(input.rest, max_message, 0);
  const std::vector<Seen> pieces = read_stream(input.rest, max_message, step == 0 ? 1 : step);
  FUZZ_CHECK(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i].kind == pieces[i].kind);
    FUZZ_CHECK(whole[i].payload == pieces[i].payload);
  }
  return 0;
}
