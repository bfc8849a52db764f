// The WebSocket client as the SDCP code drives it, over an in-memory byte
// stream: open (the handshake, and whatever the printer sent right behind
// the response head), then receive until the connection ends, answering pings
// on the way. The input is what the printer sends; "@ACCEPT@" in it becomes
// the Sec-WebSocket-Accept value for the key the client sent. The first byte
// picks how the bytes arrive, whether the printer then goes silent or away,
// and whether the client sends a text first.
//
// What the client hands out must be exactly what a frame reader fed the same
// bytes at once yields (texts, and a pong for every ping, in order), whatever
// the pieces; the handshake succeeds exactly when the head checks out; the
// connection ends with the error that fits the event that ended it, and is
// then closed for every operation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/utf8_text.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/websocket/websocket.h"
#include "desktop/net/websocket/websocket_frame.h"
#include "desktop/net/websocket/websocket_handshake.h"
#include "fuzz/fake_byte_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using desktop::WebSocket;
using desktop::WebSocketError;
using desktop::WsEvent;
using desktop::WsOpcode;
using Kind = WsEvent::Kind;

constexpr std::string_view accept_marker = "@ACCEPT@";
constexpr std::string_view key_header = "Sec-WebSocket-Key: ";
constexpr std::string_view first_text = R"({"Id":"","Data":{"Cmd":0}})";
// What one read of the client asks for at most.
constexpr std::size_t max_read = 4096;
// More messages than any input can hold: the loop ends on the stream's end.
constexpr int max_receives = 100000;

std::string sent_key(const std::string& written) {
  const std::size_t at = written.find(key_header);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key_header.size();
  const std::size_t end = written.find("\r\n", from);
  return end == std::string::npos ? std::string() : written.substr(from, end - from);
}

void answer_key(const std::string& written, std::string& inbound) {
  const std::string accept = desktop::ws_accept_value(sent_key(written));
  for (std::size_t at = inbound.find(accept_marker); at != std::string::npos;
       at = inbound.find(accept_marker, at + accept.size())) {
    inbound.replace(at, accept_marker.size(), accept);
  }
}

struct ClientFrame {
  WsOpcode opcode = WsOpcode::continuation;
  std::string payload;
};

// The frames the client wrote: each complete, masked and whole.
std::vector<ClientFrame> client_frames(std::string_view bytes) {
  std::vector<ClientFrame> frames;
  while (!bytes.empty()) {
    FUZZ_CHECK(bytes.size() >= 6);
    const auto first = static_cast<unsigned char>(bytes[0]);
    const auto second = static_cast<unsigned char>(bytes[1]);
    FUZZ_CHECK((first & 0xF0u) == 0x80u);  // FIN, no reserved bit
    FUZZ_CHECK((second & 0x80u) != 0);     // masked
    std::uint64_t length = second & 0x7Fu;
    std::size_t header = 2;
    if (length == 126) {
      length = (std::uint64_t{static_cast<unsigned char>(bytes[2])} << 8) | static_cast<unsigned char>(bytes[3]);
      header = 4;
    } else if (length == 127) {
      FUZZ_CHECK(bytes.size() >= 14);
      length = 0;
      for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
      header = 10;
    }
    FUZZ_CHECK(bytes.size() >= header + 4 && bytes.size() - header - 4 >= length);
    const std::string_view mask = bytes.substr(header, 4);
    ClientFrame frame;
    frame.opcode = static_cast<WsOpcode>(first & 0x0Fu);
    for (std::size_t i = 0; i < length; ++i) {
      frame.payload.push_back(static_cast<char>(bytes[header + 4 + i] ^ mask[i % 4]));
    }
    frames.push_back(std::move(frame));
    bytes.remove_prefix(header + 4 + length);
  }
  return frames;
}

struct Expected {
  std::vector<std::string> texts;
  std::vector<std::string> pongs;
  Kind end = Kind::need_more;
};

// What a frame reader makes of everything after the head, fed at once.
Expected read_at_once(std::string_view after_head) {
  desktop::WsReader reader(WebSocket::max_receive_bytes);
  reader.feed(after_head);
  Expected out;
  for (;;) {
    WsEvent event = reader.next();
    switch (event.kind) {
      case Kind::text:
        out.texts.push_back(std::move(event.payload));
        continue;
      case Kind::ping:
        out.pongs.push_back(std::move(event.payload));
        continue;
      case Kind::pong:
        continue;
      default:
        out.end = event.kind;
        return out;
    }
  }
}

WebSocketError error_for(Kind end, bool ends_closed) {
  switch (end) {
    case Kind::close:
      return WebSocketError::closed;
    case Kind::binary:
      return WebSocketError::binary_message;
    case Kind::protocol_error:
      return WebSocketError::protocol_error;
    case Kind::too_large:
      return WebSocketError::too_large;
    default:
      // The bytes ran out: the printer went away, or said nothing more.
      return ends_closed ? WebSocketError::closed : WebSocketError::timed_out;
  }
}

// A closed client refuses everything at once and touches nothing.
void check_closed(WebSocket& socket, const fuzz::FakeByteStream& peer) {
  FUZZ_CHECK(!peer.is_open());
  const std::size_t written = peer.written().size();
  const std::uint64_t deadline = desktop::now_ms() + 60000;
  FUZZ_CHECK(!socket.receive(deadline).has_value() && socket.last_error() == WebSocketError::closed);
  FUZZ_CHECK(!socket.send("{}", deadline) && socket.last_error() == WebSocketError::closed);
  FUZZ_CHECK(peer.written().size() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::size_t piece = input.choice % 16;  // 0: whatever the read asks for
  const bool ends_closed = (input.choice & 0x10u) != 0;
  const bool send_first = (input.choice & 0x20u) != 0;

  auto owned = std::make_unique<fuzz::FakeByteStream>(std::string(input.rest), piece, ends_closed);
  fuzz::FakeByteStream& peer = *owned;
  peer.on_first_read(answer_key);
  WebSocket socket(std::move(owned));
  desktop::Endpoint endpoint;
  endpoint.address = "10.213.0.2";
  endpoint.port = 3030;

  const std::uint64_t deadline = desktop::now_ms() + 60000;
  const bool opened = socket.open(endpoint, deadline);
  const std::string& written = peer.written();
  const std::size_t request_end = written.find("\r\n\r\n");
  FUZZ_CHECK(request_end != std::string::npos && request_end + 4 == written.size());
  const std::string key = sent_key(written);
  FUZZ_CHECK(!key.empty());

  const std::string& inbound = peer.inbound();
  const std::size_t head_end = desktop::ws_response_head_end(inbound);
  const bool acceptable = head_end != 0 && desktop::check_ws_handshake_response(
                                               std::string_view(inbound).substr(0, head_end), key) ==
                                               desktop::WsHandshakeResult::accepted;
  FUZZ_CHECK(opened == acceptable);
  // A head that does not end is read no further than its limit and one read.
  FUZZ_CHECK(opened || peer.delivered() <= desktop::ws_max_handshake_bytes + max_read);
  if (!opened) {
    FUZZ_CHECK(socket.last_error() != WebSocketError::none);
    check_closed(socket, peer);
    return 0;
  }
  FUZZ_CHECK(socket.last_error() == WebSocketError::none);
  const std::size_t handshake_bytes = written.size();

  std::vector<std::string> client_texts;
  if (send_first) {
    FUZZ_CHECK(socket.send(std::string(first_text), deadline));
    client_texts.emplace_back(first_text);
  }

  const Expected expected = read_at_once(std::string_view(inbound).substr(head_end));
  std::vector<std::string> texts;
  for (int i = 0; i < max_receives; ++i) {
    std::optional<std::string> text = socket.receive(deadline);
    if (!text) break;
    FUZZ_CHECK(socket.last_error() == WebSocketError::none);
    FUZZ_CHECK(text->size() <= WebSocket::max_receive_bytes);
    FUZZ_CHECK(tessaline::core::valid_utf8(*text));
    texts.push_back(std::move(*text));
  }
  FUZZ_CHECK(texts == expected.texts);
  FUZZ_CHECK(socket.last_error() == error_for(expected.end, ends_closed));

  // Written after the handshake: the client's own text, then one pong per
  // ping with the ping's payload.
  std::vector<std::string> pongs;
  std::size_t own = 0;
  for (const ClientFrame& frame : client_frames(std::string_view(written).substr(handshake_bytes))) {
    if (frame.opcode == WsOpcode::text) {
      FUZZ_CHECK(own < client_texts.size() && frame.payload == client_texts[own] && pongs.empty());
      ++own;
      continue;
    }
    FUZZ_CHECK(frame.opcode == WsOpcode::pong);
    pongs.push_back(frame.payload);
  }
  FUZZ_CHECK(own == client_texts.size());
  FUZZ_CHECK(pongs == expected.pongs);
  check_closed(socket, peer);
  return 0;
}
