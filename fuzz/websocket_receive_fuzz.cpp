// The WebSocket client as the SDCP code drives it, over an in-memory byte
// stream: open, then receive until the connection ends, answering pings on
// the way. The input's first byte is a selector:
//   bits 0-3  how the bytes arrive: at most 1, 2, ..., n bytes a read in turn
//             (0: whatever the read asks for);
//   bit 4     once the bytes run out the printer is gone, not silent;
//   bit 5     the client sends a text of its own before receiving;
//   bit 6     the printer's handshake reply is written here, right for the
//             key the client sent, and the rest of the input is the frames
//             that follow it. Without it the rest is the whole reply, head
//             included, and each "@ACCEPT@" in its head becomes the right
//             Sec-WebSocket-Accept for that key.
//
// Properties:
// - How the bytes are cut into reads changes nothing: a second client fed
//   the same bytes in other pieces opens, receives, answers and ends alike.
// - The request carries a key of 16 random bytes in Base64; the reply head
//   built here (SHA-1 and Base64 done apart from the client's code) opens the
//   connection; a head the client takes answers 101 with the right accept
//   value; a head that never ends is read no further than its limit.
// - The frames after the head, read here frame by frame as a server sends
//   them, give exactly the texts handed out (each well-formed UTF-8 within
//   the client's bound), a pong with the same payload for every ping ahead
//   of the end (each answered before the next text is handed out), nothing
//   after a close, and the error that ends it: closed for a close, a binary
//   message, protocol_error or too_large for a bad frame or message, the
//   stream's own end otherwise.
// - The client's frames are whole, masked, final; a closed client refuses
//   every operation and writes nothing.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/websocket/websocket.h"
#include "desktop/net/websocket/websocket_handshake.h"
#include "fuzz/base64_reference.h"
#include "fuzz/fake_byte_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/utf8_reference.h"

namespace {

using desktop::WebSocket;
using desktop::WebSocketError;

constexpr std::string_view accept_marker = "@ACCEPT@";
constexpr std::string_view key_header = "Sec-WebSocket-Key: ";
constexpr std::string_view first_text = R"({"Id":"","Data":{"Cmd":0}})";
// What one read of the client asks for at most.
constexpr std::size_t max_read = 4096;
// More messages than any input can hold: the loop ends on the stream's end.
constexpr int max_receives = 100000;

namespace op {
constexpr unsigned continuation = 0x0;
constexpr unsigned text = 0x1;
constexpr unsigned binary = 0x2;
constexpr unsigned close = 0x8;
constexpr unsigned ping = 0x9;
constexpr unsigned pong = 0xA;
}  // namespace op

struct Options {
  std::size_t piece = 0;
  bool ends_closed = false;
  bool send_first = false;
  bool write_reply = false;
};

std::string sent_key(const std::string& written) {
  const std::size_t at = written.find(key_header);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key_header.size();
  const std::size_t end = written.find("\r\n", from);
  return end == std::string::npos ? std::string() : written.substr(from, end - from);
}

// Base64 of the SHA-1 of the key and the protocol's fixed GUID.
std::string accept_for(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return fuzz::base64_reference_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void answer_key(const Options& options, const std::string& written, std::string& inbound) {
  const std::string accept = accept_for(sent_key(written));
  if (options.write_reply) {
    inbound.insert(0,
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " +
                       accept + "\r\n\r\n");
    return;
  }
  // Only in the head: the frames behind it stay the same bytes whatever the key.
  std::size_t head_end = inbound.find("\r\n\r\n");
  for (std::size_t at = inbound.find(accept_marker); at < head_end;
       at = inbound.find(accept_marker, at + accept.size())) {
    inbound.replace(at, accept_marker.size(), accept);
    if (head_end != std::string::npos) head_end += accept.size() - accept_marker.size();
  }
}

unsigned byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

struct ClientFrame {
  unsigned opcode = 0;
  std::string payload;
  std::size_t end = 0;  // offset just past it in what was written
};

// The frames the client wrote after the handshake: each complete, final,
// without reserved bits, and masked.
std::vector<ClientFrame> client_frames(std::string_view written, std::size_t from) {
  std::vector<ClientFrame> frames;
  std::string_view bytes = written.substr(from);
  while (!bytes.empty()) {
    FUZZ_CHECK(bytes.size() >= 6);
    FUZZ_CHECK((byte_at(bytes, 0) & 0xF0u) == 0x80u);
    FUZZ_CHECK((byte_at(bytes, 1) & 0x80u) != 0);
    std::uint64_t length = byte_at(bytes, 1) & 0x7Fu;
    std::size_t header = 2;
    if (length >= 126) {
      header = length == 126 ? 4 : 10;
      FUZZ_CHECK(bytes.size() >= header + 4);
      length = 0;
      for (std::size_t i = 2; i < header; ++i) length = (length << 8) | byte_at(bytes, i);
    }
    FUZZ_CHECK(bytes.size() >= header + 4 && bytes.size() - header - 4 >= length);
    ClientFrame frame;
    frame.opcode = byte_at(bytes, 0) & 0x0Fu;
    for (std::size_t i = 0; i < length; ++i) {
      frame.payload.push_back(static_cast<char>(byte_at(bytes, header + 4 + i) ^ byte_at(bytes, header + i % 4)));
    }
    bytes.remove_prefix(header + 4 + length);
    frame.end = written.size() - bytes.size();
    frames.push_back(std::move(frame));
  }
  return frames;
}

unsigned bit(WebSocketError error) { return 1u << static_cast<unsigned>(error); }

struct Expected {
  std::vector<std::string> texts;
  std::vector<std::size_t> pings_before;  // pings ahead of each text
  std::vector<std::string> pongs;         // one per ping, its payload
  unsigned ends = 0;                      // bits of the errors the connection may end with
};

// The server frames in `bytes` read one by one: which texts and pings they
// hold and how the connection must end. A frame cut short may be refused for
// what its header already shows, or waited on until the bytes run out.
Expected read_frames(std::string_view bytes, WebSocketError ran_out) {
  Expected out;
  std::string message;
  bool in_message = false;
  for (;;) {
    if (bytes.empty()) {
      out.ends = bit(ran_out);
      return out;
    }
    const unsigned first = byte_at(bytes, 0);
    const bool fin = (first & 0x80u) != 0;
    const unsigned opcode = first & 0x0Fu;
    const bool control = (opcode & 0x8u) != 0;
    const bool data = opcode <= op::binary;
    const bool known = data || (opcode >= op::close && opcode <= op::pong);
    unsigned faults = 0;
    if ((first & 0x70u) != 0 || !known || (control && !fin)) faults |= bit(WebSocketError::protocol_error);
    // A message may not start inside another, nor go on when none started.
    if (data && (opcode == op::continuation) != in_message) faults |= bit(WebSocketError::protocol_error);

    std::optional<std::uint64_t> length;
    std::size_t header = 2;
    if (bytes.size() >= 2) {
      const unsigned second = byte_at(bytes, 1);
      if ((second & 0x80u) != 0) faults |= bit(WebSocketError::protocol_error);  // servers never mask
      const unsigned short_length = second & 0x7Fu;
      header = short_length == 127 ? 10 : short_length == 126 ? 4 : 2;
      if (bytes.size() >= header) {
        length = short_length;
        if (header > 2) {
          length = 0;
          for (std::size_t i = 2; i < header; ++i) length = (*length << 8) | byte_at(bytes, i);
        }
      }
    }
    if (length) {
      if ((*length >> 63) != 0 || (control && *length > 125)) faults |= bit(WebSocketError::protocol_error);
      if (data && *length > WebSocket::max_receive_bytes - message.size()) faults |= bit(WebSocketError::too_large);
    }
    if (!length || bytes.size() - header < *length) {
      out.ends = bit(ran_out) | faults | (opcode == op::binary ? bit(WebSocketError::binary_message) : 0);
      return out;
    }
    if (faults != 0) {
      out.ends = faults;
      return out;
    }
    const std::string_view payload = bytes.substr(header, static_cast<std::size_t>(*length));
    bytes.remove_prefix(header + payload.size());
    switch (opcode) {
      case op::ping:
        out.pongs.emplace_back(payload);
        continue;
      case op::pong:
        continue;
      case op::close:
        out.ends = bit(WebSocketError::closed);
        return out;
      case op::binary:
        out.ends = bit(WebSocketError::binary_message);
        return out;
      default:
        break;
    }
    message += payload;
    in_message = !fin;
    if (in_message) continue;
    if (!fuzz::utf8_reference_valid(message)) {
      out.ends = bit(WebSocketError::protocol_error);
      return out;
    }
    out.texts.push_back(std::move(message));
    out.pings_before.push_back(out.pongs.size());
    message.clear();
  }
}

struct Run {
  bool opened = false;
  WebSocketError open_error = WebSocketError::none;
  std::string inbound;  // what the printer sent, the reply head included
  std::size_t delivered = 0;
  std::string key;
  std::vector<std::string> texts;
  std::vector<std::size_t> written_at_text;  // bytes written when each text was handed out
  WebSocketError end = WebSocketError::none;
  std::vector<std::string> pongs;
  std::vector<std::size_t> pongs_at_text;

  bool operator==(const Run& other) const {
    return opened == other.opened && open_error == other.open_error && texts == other.texts && end == other.end &&
           pongs == other.pongs;
  }
};

// A closed client refuses everything at once and touches nothing.
void check_closed(WebSocket& socket, const fuzz::FakeByteStream& peer) {
  FUZZ_CHECK(!peer.is_open());
  const std::size_t written = peer.written().size();
  const std::uint64_t deadline = desktop::now_ms() + 60000;
  FUZZ_CHECK(!socket.receive(deadline).has_value() && socket.last_error() == WebSocketError::closed);
  FUZZ_CHECK(!socket.send("{}", deadline) && socket.last_error() == WebSocketError::closed);
  FUZZ_CHECK(peer.written().size() == written);
}

Run run_client(std::string_view input, const Options& options) {
  auto owned = std::make_unique<fuzz::FakeByteStream>(std::string(input), options.piece, options.ends_closed);
  fuzz::FakeByteStream& peer = *owned;
  peer.on_first_read(
      [&options](const std::string& written, std::string& inbound) { answer_key(options, written, inbound); });
  WebSocket socket(std::move(owned));
  desktop::Endpoint endpoint;
  endpoint.address = "10.213.0.2";
  endpoint.port = 3030;

  Run run;
  const std::uint64_t deadline = desktop::now_ms() + 60000;
  run.opened = socket.open(endpoint, deadline);
  run.open_error = socket.last_error();
  const std::string& written = peer.written();
  const std::size_t request_end = written.find("\r\n\r\n");
  FUZZ_CHECK(request_end != std::string::npos && request_end + 4 == written.size());
  run.key = sent_key(written);
  const std::optional<std::string> nonce = fuzz::base64_reference_decode(run.key);
  FUZZ_CHECK(nonce && nonce->size() == 16);
  const std::size_t handshake_bytes = written.size();

  if (run.opened) {
    if (options.send_first) FUZZ_CHECK(socket.send(std::string(first_text), deadline));
    for (int i = 0; i < max_receives; ++i) {
      std::optional<std::string> received = socket.receive(deadline);
      if (!received) break;
      FUZZ_CHECK(socket.last_error() == WebSocketError::none);
      run.texts.push_back(std::move(*received));
      run.written_at_text.push_back(written.size());
    }
    run.end = socket.last_error();
  }
  check_closed(socket, peer);
  run.inbound = peer.inbound();
  run.delivered = peer.delivered();

  // Written after the handshake: the client's own text, then pongs only.
  const std::vector<ClientFrame> frames = client_frames(written, handshake_bytes);
  std::size_t next_text = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (options.send_first && i == 0) {
      FUZZ_CHECK(frames[i].opcode == op::text && frames[i].payload == first_text);
      continue;
    }
    FUZZ_CHECK(frames[i].opcode == op::pong);
    while (next_text < run.texts.size() && run.written_at_text[next_text] < frames[i].end) {
      run.pongs_at_text.push_back(run.pongs.size());
      ++next_text;
    }
    run.pongs.push_back(frames[i].payload);
  }
  FUZZ_CHECK(frames.size() == run.pongs.size() + (run.opened && options.send_first ? 1 : 0));
  run.pongs_at_text.resize(run.texts.size(), run.pongs.size());
  return run;
}

void check_handshake(const Run& run, const Options& options) {
  const std::size_t head_end = run.inbound.find("\r\n\r\n");
  // The reply written here is a right one.
  if (options.write_reply) FUZZ_CHECK(run.opened);
  if (!run.opened) {
    FUZZ_CHECK(run.open_error != WebSocketError::none);
    const WebSocketError ran_out = options.ends_closed ? WebSocketError::closed : WebSocketError::timed_out;
    if (head_end == std::string::npos) {
      FUZZ_CHECK(run.open_error == ran_out || run.open_error == WebSocketError::handshake_failed);
      // A head that does not end is read no further than its limit and one read.
      FUZZ_CHECK(run.delivered <= desktop::ws_max_handshake_bytes + max_read);
    } else {
      FUZZ_CHECK(run.open_error == WebSocketError::handshake_failed);
    }
    return;
  }
  FUZZ_CHECK(run.open_error == WebSocketError::none);
  FUZZ_CHECK(head_end != std::string::npos && head_end + 4 <= desktop::ws_max_handshake_bytes);
  const std::string_view head = std::string_view(run.inbound).substr(0, head_end + 4);
  FUZZ_CHECK(head.starts_with("HTTP/1.1 101"));
  FUZZ_CHECK(head.find(accept_for(run.key)) != std::string_view::npos);
}

void check_frames(const Run& run, const Options& options) {
  const std::size_t after_head = run.inbound.find("\r\n\r\n") + 4;
  const WebSocketError ran_out = options.ends_closed ? WebSocketError::closed : WebSocketError::timed_out;
  const Expected expected = read_frames(std::string_view(run.inbound).substr(after_head), ran_out);
  for (const std::string& text : run.texts) {
    FUZZ_CHECK(text.size() <= WebSocket::max_receive_bytes);
    FUZZ_CHECK(fuzz::utf8_reference_valid(text));
  }
  FUZZ_CHECK(run.texts == expected.texts);
  FUZZ_CHECK(run.pongs == expected.pongs);
  for (std::size_t i = 0; i < run.texts.size(); ++i) FUZZ_CHECK(run.pongs_at_text[i] >= expected.pings_before[i]);
  FUZZ_CHECK((bit(run.end) & expected.ends) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  Options options;
  options.piece = input.choice % 16;
  options.ends_closed = (input.choice & 0x10u) != 0;
  options.send_first = (input.choice & 0x20u) != 0;
  options.write_reply = (input.choice & 0x40u) != 0;

  const Run run = run_client(input.rest, options);
  check_handshake(run, options);
  if (run.opened) check_frames(run, options);

  Options other = options;
  other.piece = options.piece == 0 ? 13 : 0;
  FUZZ_CHECK(run_client(input.rest, other) == run);
  return 0;
}
