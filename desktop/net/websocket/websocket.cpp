#include "desktop/net/websocket/websocket.h"

#include <stdlib.h>

#include <array>
#include <utility>

#include "core/text/utf8_text.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/websocket/websocket_frame.h"
#include "desktop/net/websocket/websocket_handshake.h"

namespace desktop {
namespace {

constexpr std::size_t read_chunk = 4096;

std::array<unsigned char, 4> random_mask() {
  std::array<unsigned char, 4> mask{};
  arc4random_buf(mask.data(), mask.size());
  return mask;
}

WebSocketError from_stream(StreamError error) {
  switch (error) {
    case StreamError::none:
      return WebSocketError::none;
    case StreamError::refused:
      return WebSocketError::refused;
    case StreamError::timed_out:
      return WebSocketError::timed_out;
    case StreamError::closed:
      return WebSocketError::closed;
    case StreamError::failed:
      break;
  }
  return WebSocketError::failed;
}

}  // namespace

struct WebSocket::Impl {
  // Plain ws:// only; the framing sees nothing of the stream but its interface.
  std::unique_ptr<ByteStream> stream = std::make_unique<TcpStream>();
  WsReader reader{max_receive_bytes};
  WebSocketError last_error = WebSocketError::none;

  bool report(WebSocketError error) {
    last_error = error;
    return error == WebSocketError::none;
  }

  void tear_down() {
    stream->close();
    reader = WsReader{max_receive_bytes};
  }

  // Appends what the stream has (waiting for it until the deadline) to `out`.
  WebSocketError read_into(std::string& out, std::uint64_t deadline_ms) {
    const std::size_t kept = out.size();
    out.resize(kept + read_chunk);
    const StreamRead got = stream->read_some(std::span<char>(out).subspan(kept), deadline_ms);
    out.resize(kept + got.bytes);
    return from_stream(got.error);
  }

  WebSocketError handshake(const Endpoint& endpoint, std::uint64_t deadline_ms) {
    std::array<unsigned char, 16> nonce{};
    arc4random_buf(nonce.data(), nonce.size());
    const std::string key = ws_handshake_key(nonce);
    const std::string request = ws_handshake_request(endpoint.address, endpoint.port, "/websocket", key);
    if (const StreamError sent = stream->write_all(request, deadline_ms); sent != StreamError::none) {
      return from_stream(sent);
    }

    std::string received;
    std::size_t head_end = 0;
    while (head_end == 0) {
      if (now_ms() >= deadline_ms) return WebSocketError::timed_out;
      if (const WebSocketError read = read_into(received, deadline_ms); read != WebSocketError::none) return read;
      head_end = ws_response_head_end(received);
      if (head_end == 0 && received.size() > ws_max_handshake_bytes) return WebSocketError::handshake_failed;
    }
    if (check_ws_handshake_response(std::string_view(received).substr(0, head_end), key) !=
        WsHandshakeResult::accepted) {
      return WebSocketError::handshake_failed;
    }
    // The server may send its first frames right behind the head.
    reader.feed(std::string_view(received).substr(head_end));
    return WebSocketError::none;
  }

  WebSocketError send_frame(WsOpcode opcode, std::string_view payload, std::uint64_t deadline_ms) {
    return from_stream(stream->write_all(encode_ws_frame(opcode, payload, random_mask()), deadline_ms));
  }

  // The next text message. Waiting: until the deadline, and a time-out closes
  // (the stream may stand inside a frame). Not waiting: only bytes already
  // here; running out of them leaves the connection and the reader's partial
  // frame as they are.
  std::optional<std::string> next_message(std::uint64_t deadline_ms, bool wait) {
    if (!stream->is_open()) {
      report(WebSocketError::closed);
      return std::nullopt;
    }
    if (now_ms() >= deadline_ms) {
      report(WebSocketError::timed_out);
      return std::nullopt;
    }
    for (;;) {
      WsEvent event = reader.next();
      WebSocketError error = WebSocketError::none;
      switch (event.kind) {
        case WsEvent::Kind::text:
          report(WebSocketError::none);
          return std::move(event.payload);
        case WsEvent::Kind::pong:
          continue;
        case WsEvent::Kind::ping:
          // Peers drop clients that leave pings unanswered.
          error = send_frame(WsOpcode::pong, event.payload, deadline_ms);
          if (error == WebSocketError::none) continue;
          break;
        case WsEvent::Kind::need_more: {
          // A peer that keeps trickling bytes must not hold the caller past its deadline.
          if (now_ms() >= deadline_ms) {
            if (!wait) return nothing_yet();
            error = WebSocketError::timed_out;
            break;
          }
          std::string chunk;
          // A deadline already reached gets one look at the stream without waiting.
          error = read_into(chunk, wait ? deadline_ms : 0);
          if (error == WebSocketError::timed_out && !wait) return nothing_yet();
          if (error != WebSocketError::none) break;
          reader.feed(chunk);
          continue;
        }
        case WsEvent::Kind::close:
          error = WebSocketError::closed;
          break;
        case WsEvent::Kind::binary:
          error = WebSocketError::binary_message;
          break;
        case WsEvent::Kind::protocol_error:
          error = WebSocketError::protocol_error;
          break;
        case WsEvent::Kind::too_large:
          error = WebSocketError::too_large;
          break;
      }
      tear_down();
      report(error);
      return std::nullopt;
    }
  }

  std::optional<std::string> nothing_yet() {
    report(WebSocketError::timed_out);
    return std::nullopt;
  }
};

WebSocket::WebSocket() : impl_(std::make_unique<Impl>()) {}

WebSocket::WebSocket(std::unique_ptr<ByteStream> stream) : impl_(std::make_unique<Impl>()) {
  impl_->stream = std::move(stream);
}

WebSocket::~WebSocket() = default;

bool WebSocket::open(const Endpoint& endpoint, std::uint64_t deadline_ms) {
  Impl& self = *impl_;
  const StreamError connected = self.stream->connect(endpoint, deadline_ms);
  if (connected != StreamError::none) {
    // The stream keeps an earlier connection through refusals before any traffic.
    if (!self.stream->is_open()) self.tear_down();
    return self.report(from_stream(connected));
  }
  self.reader = WsReader{max_receive_bytes};
  const WebSocketError shaken = self.handshake(endpoint, deadline_ms);
  if (shaken != WebSocketError::none) self.tear_down();
  return self.report(shaken);
}

bool WebSocket::send(const std::string& text, std::uint64_t deadline_ms) {
  Impl& self = *impl_;
  // Refusals before any traffic leave the connection as it is.
  if (!self.stream->is_open()) return self.report(WebSocketError::closed);
  if (text.size() > max_send_bytes) return self.report(WebSocketError::too_large);
  if (now_ms() >= deadline_ms) return self.report(WebSocketError::timed_out);
  if (!tessaline::core::valid_utf8(text)) return self.report(WebSocketError::invalid_text);
  const WebSocketError sent = self.send_frame(WsOpcode::text, text, deadline_ms);
  if (sent != WebSocketError::none) self.tear_down();
  return self.report(sent);
}

std::optional<std::string> WebSocket::receive(std::uint64_t deadline_ms) {
  return impl_->next_message(deadline_ms, true);
}

std::optional<std::string> WebSocket::receive_queued(std::uint64_t deadline_ms) {
  return impl_->next_message(deadline_ms, false);
}

WebSocketError WebSocket::last_error() const { return impl_->last_error; }

}  // namespace desktop
