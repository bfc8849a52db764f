#pragma once
// The bottom of every printer byte stream: a non-blocking TCP socket, opened
// only towards hosts that pass the local peer gate.
#include "desktop/net/scoped_fd.h"
#include "desktop/net/stream/byte_stream.h"

namespace desktop {

class TcpStream final : public ByteStream {
 public:
  TcpStream() = default;
  ~TcpStream() override = default;

  StreamError connect(const Endpoint& endpoint, std::uint64_t deadline_ms) override;
  StreamRead read_some(std::span<char> buffer, std::uint64_t deadline_ms) override;
  StreamError write_all(std::string_view bytes, std::uint64_t deadline_ms) override;
  void close() override { socket_.reset(); }
  bool is_open() const override { return socket_.valid(); }
  // The kernel holds the received bytes; this layer keeps none of its own.
  bool has_buffered_bytes() const override { return false; }

  // Takes over a socket that is already connected (a socketpair, say), made
  // non-blocking here, in place of any earlier connection. Fails (and closes
  // it) when the socket is invalid or cannot be made non-blocking.
  StreamError adopt(ScopedFd socket);

 private:
  ScopedFd socket_;  // open exactly while valid
};

}  // namespace desktop
