#include "desktop/net/stream/tcp_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/socket_pending.h"
#include "desktop/net/tcp_connect.h"

namespace desktop {
namespace {

StreamError from_errno(int error) {
  switch (error) {
    case ECONNREFUSED:
      return StreamError::refused;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return StreamError::closed;
    case ETIMEDOUT:
      return StreamError::timed_out;
    default:
      return StreamError::failed;
  }
}

// Waits for `events` on `fd`; a wait that ends without them either met the
// deadline or saw poll itself fail.
StreamError wait_for(int fd, short events, std::uint64_t deadline_ms) {
  if (now_ms() < deadline_ms && wait_socket(fd, events, deadline_ms)) return StreamError::none;
  return now_ms() >= deadline_ms ? StreamError::timed_out : StreamError::failed;
}

}  // namespace

StreamError TcpStream::connect(const Endpoint& endpoint, std::uint64_t deadline_ms) {
  // Refusals before any traffic leave an open connection as it is.
  if (!local_peer(endpoint.address)) return StreamError::refused;
  if (now_ms() >= deadline_ms) return StreamError::timed_out;
  if (const StreamError begun = begin_handshake(endpoint); begun != StreamError::none) return begun;
  const StreamError finished = finish_connect(deadline_ms);
  // A connect that must be done by its deadline gives the attempt up there.
  if (finished == StreamError::timed_out) close();
  return finished;
}

StreamError TcpStream::begin_connect(const Endpoint& endpoint) {
  if (!local_peer(endpoint.address)) return StreamError::refused;
  return begin_handshake(endpoint);
}

StreamError TcpStream::begin_handshake(const Endpoint& endpoint) {
  const std::optional<std::uint32_t> host = parse_ipv4(endpoint.address);
  if (!host) return StreamError::refused;
  close();
  TcpConnectStart start = begin_tcp_connect(*host, endpoint.port);
  if (!start.socket.valid()) return StreamError::failed;
  if (start.connected) {
    socket_ = std::move(start.socket);
  } else {
    connecting_ = std::move(start.socket);
  }
  return StreamError::none;
}

StreamError TcpStream::finish_connect(std::uint64_t deadline_ms) {
  if (socket_.valid()) return StreamError::none;
  if (!connecting_.valid()) return StreamError::closed;
  // A deadline already reached still gets one look, without waiting.
  if (!wait_socket(connecting_.get(), POLLOUT, deadline_ms)) {
    if (now_ms() >= deadline_ms) return StreamError::timed_out;
    connecting_.reset();
    return StreamError::failed;
  }
  if (const int error = tcp_connect_error(connecting_.get()); error != 0) {
    connecting_.reset();
    return from_errno(error);
  }
  socket_ = std::move(connecting_);
  return StreamError::none;
}

StreamRead TcpStream::read_some(std::span<char> buffer, std::uint64_t deadline_ms) {
  if (!socket_.valid()) return {StreamError::closed, 0};
  // recv of nothing would read as the peer's end of stream.
  if (buffer.empty()) return {StreamError::failed, 0};
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (got > 0) return {StreamError::none, static_cast<std::size_t>(got)};
    if (got == 0) return {StreamError::closed, 0};
    if (errno == EINTR) continue;
    if (!socket_pending()) return {from_errno(errno), 0};
    if (const StreamError waited = wait_for(socket_.get(), POLLIN, deadline_ms); waited != StreamError::none) {
      return {waited, 0};
    }
  }
}

StreamError TcpStream::write_all(std::string_view bytes, std::uint64_t deadline_ms) {
  if (!socket_.valid()) return StreamError::closed;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return StreamError::failed;
    if (errno == EINTR) continue;
    if (!socket_pending()) return from_errno(errno);
    if (const StreamError waited = wait_for(socket_.get(), POLLOUT, deadline_ms); waited != StreamError::none) {
      return waited;
    }
  }
  return StreamError::none;
}

StreamError TcpStream::adopt(ScopedFd socket) {
  connecting_.reset();
  socket_ = std::move(socket);
  if (socket_.valid() && set_nonblocking(socket_.get())) return StreamError::none;
  close();
  return StreamError::failed;
}

}  // namespace desktop
