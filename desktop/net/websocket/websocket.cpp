#include "desktop/net/websocket/websocket.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/net/tcp_connect.h"
#include "core/text/utf8_text.h"
#include "desktop/net/websocket/websocket_frame.h"
#include "desktop/net/websocket/websocket_handshake.h"

namespace desktop {
namespace {

constexpr std::size_t kReadChunk = 4096;

std::array<unsigned char, 4> random_mask() {
  std::array<unsigned char, 4> mask{};
  arc4random_buf(mask.data(), mask.size());
  return mask;
}

// Writes every byte by the deadline; false on time-out or a socket error.
bool write_all(int fd, std::string_view bytes, std::uint64_t deadline_ms) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (now_ms() >= deadline_ms || !wait_socket(fd, POLLOUT, deadline_ms)) return false;
      continue;
    }
    return false;
  }
  return true;
}

enum class ReadOutcome : std::uint8_t { data, closed, failed };

// Reads what is available (waiting for it until the deadline) into `out`.
ReadOutcome read_some(int fd, std::string& out, std::uint64_t deadline_ms) {
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got > 0) {
      out.assign(chunk.data(), static_cast<std::size_t>(got));
      return ReadOutcome::data;
    }
    if (got == 0) return ReadOutcome::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadOutcome::failed;
    if (now_ms() >= deadline_ms || !wait_socket(fd, POLLIN, deadline_ms)) return ReadOutcome::failed;
  }
}

}  // namespace

struct WebSocket::Impl {
  ScopedFd socket;  // open exactly while valid
  WsReader reader{kMaxReceiveBytes};

  void tear_down() {
    socket.reset();
    reader = WsReader{kMaxReceiveBytes};
  }

  bool connect(std::uint32_t host, std::uint16_t port, std::uint64_t deadline_ms) {
    TcpConnectStart start = begin_tcp_connect(host, port);
    if (!start.socket.valid()) return false;
    if (!start.connected &&
        (!wait_socket(start.socket.get(), POLLOUT, deadline_ms) || !tcp_connect_succeeded(start.socket.get()))) {
      return false;
    }
    socket = std::move(start.socket);
    return true;
  }

  bool handshake(const Endpoint& endpoint, std::uint64_t deadline_ms) {
    std::array<unsigned char, 16> nonce{};
    arc4random_buf(nonce.data(), nonce.size());
    const std::string key = ws_handshake_key(nonce);
    const std::string request = ws_handshake_request(endpoint.address, endpoint.port, "/websocket", key);
    if (!write_all(socket.get(), request, deadline_ms)) return false;

    std::string received;
    std::size_t head_end = 0;
    while (head_end == 0) {
      if (now_ms() >= deadline_ms) return false;
      std::string chunk;
      if (read_some(socket.get(), chunk, deadline_ms) != ReadOutcome::data) return false;
      received += chunk;
      head_end = ws_response_head_end(received);
      if (head_end == 0 && received.size() > kWsMaxHandshakeBytes) return false;
    }
    if (check_ws_handshake_response(std::string_view(received).substr(0, head_end), key) !=
        WsHandshakeResult::accepted) {
      return false;
    }
    // The server may send its first frames right behind the head.
    reader.feed(std::string_view(received).substr(head_end));
    return true;
  }

  bool send_frame(WsOpcode opcode, std::string_view payload, std::uint64_t deadline_ms) {
    return write_all(socket.get(), encode_ws_frame(opcode, payload, random_mask()), deadline_ms);
  }
};

WebSocket::WebSocket() : impl_(std::make_unique<Impl>()) {}

WebSocket::~WebSocket() = default;

bool WebSocket::open(const Endpoint& endpoint, std::uint64_t deadline_ms) {
  // Refusals before any traffic leave an open connection as it is.
  if (!local_peer(endpoint.address)) return false;
  if (now_ms() >= deadline_ms) return false;
  const std::optional<std::uint32_t> host = parse_ipv4(endpoint.address);
  if (!host) return false;
  impl_->tear_down();
  if (impl_->connect(*host, endpoint.port, deadline_ms) && impl_->handshake(endpoint, deadline_ms)) return true;
  impl_->tear_down();
  return false;
}

bool WebSocket::send(const std::string& text, std::uint64_t deadline_ms) {
  if (!impl_->socket.valid() || text.size() > kMaxSendBytes || now_ms() >= deadline_ms) return false;
  if (!tessaline::core::valid_utf8(text)) return false;
  if (impl_->send_frame(WsOpcode::text, text, deadline_ms)) return true;
  impl_->tear_down();
  return false;
}

std::optional<std::string> WebSocket::receive(std::uint64_t deadline_ms) {
  if (!impl_->socket.valid() || now_ms() >= deadline_ms) return std::nullopt;
  for (;;) {
    WsEvent event = impl_->reader.next();
    switch (event.kind) {
      case WsEvent::Kind::text:
        return std::move(event.payload);
      case WsEvent::Kind::pong:
        continue;
      case WsEvent::Kind::ping:
        // Peers drop clients that leave pings unanswered.
        if (impl_->send_frame(WsOpcode::pong, event.payload, deadline_ms)) continue;
        break;
      case WsEvent::Kind::need_more: {
        // A peer that keeps trickling bytes must not hold the caller past its deadline.
        if (now_ms() >= deadline_ms) break;
        std::string chunk;
        if (read_some(impl_->socket.get(), chunk, deadline_ms) != ReadOutcome::data) break;
        impl_->reader.feed(chunk);
        continue;
      }
      case WsEvent::Kind::close:
      case WsEvent::Kind::binary:
      case WsEvent::Kind::protocol_error:
      case WsEvent::Kind::too_large:
        break;
    }
    impl_->tear_down();
    return std::nullopt;
  }
}

}  // namespace desktop
