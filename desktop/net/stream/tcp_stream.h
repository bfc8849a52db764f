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
  // The same connect in steps, for a caller that may block only for short
  // waits. begin_connect refuses as connect does (an earlier connection then
  // stays); otherwise it closes the earlier connection and starts the
  // handshake without waiting: none once the handshake is under way or done.
  // finish_connect waits until `deadline_ms` for the handshake (a deadline
  // already reached still gets one look): none once connected (the stream is
  // open), timed_out while it is still under way (the attempt stays for a
  // later call); any other error ends the attempt; closed when none was begun.
  StreamError begin_connect(const Endpoint& endpoint);
  StreamError finish_connect(std::uint64_t deadline_ms);
  // A handshake begun and not yet finished.
  bool connecting() const { return connecting_.valid(); }

  StreamRead read_some(std::span<char> buffer, std::uint64_t deadline_ms) override;
  StreamError write_all(std::string_view bytes, std::uint64_t deadline_ms) override;
  void close() override {
    connecting_.reset();
    socket_.reset();
  }
  bool is_open() const override { return socket_.valid(); }
  // The kernel holds the received bytes; this layer keeps none of its own.
  bool has_buffered_bytes() const override { return false; }

  // Takes over a socket that is already connected (a socketpair, say), made
  // non-blocking here, in place of any earlier connection. Fails (and closes
  // it) when the socket is invalid or cannot be made non-blocking.
  StreamError adopt(ScopedFd socket);

 private:
  // Closes any earlier connection and starts the handshake to a host the
  // gate has passed.
  StreamError begin_handshake(const Endpoint& endpoint);

  ScopedFd socket_;      // open exactly while valid
  ScopedFd connecting_;  // the handshake under way, before the stream opens
};

}  // namespace desktop
