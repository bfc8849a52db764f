#pragma once
// The byte stream under the framing layers (WebSocket, MQTT). Layers stack
// like filters: each connects the one below first, moves its bytes through
// it and closes top-down, so the framing above never learns whether TLS sits
// between it and TCP.
//
// A layer stacked on another (TLS on TCP) reads and writes through the lower
// layer's read_some and write_all with its own operation's deadline (an
// OpenSSL BIO over them). A deadline already reached still gets one look
// without waiting, so a handshake that wants to read or write can poll the
// layer below and retry the same bytes until its own deadline passes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/net/endpoint.h"

namespace desktop {

enum class StreamError : std::uint8_t {
  none,
  refused,    // the local peer gate or the peer refused the connection
  timed_out,  // the deadline passed first
  closed,     // not open, or the peer ended or reset the connection
  failed,     // any other socket or system failure
};

struct StreamRead {
  StreamError error = StreamError::none;
  std::size_t bytes = 0;  // at the front of the buffer; above 0 exactly when error is none
};

class ByteStream {
 public:
  ByteStream() = default;
  virtual ~ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Connects by the deadline, the layer below first. A refusal before any
  // traffic (gate, deadline already reached) leaves an earlier connection as
  // it is; once connecting begins, the earlier connection is closed.
  virtual StreamError connect(const Endpoint& endpoint, std::uint64_t deadline_ms) = 0;
  // Waits until bytes arrive or the deadline passes and places up to
  // buffer.size() of them. A time-out leaves the stream open; nothing else
  // closes it either: the layer above decides.
  virtual StreamRead read_some(std::span<char> buffer, std::uint64_t deadline_ms) = 0;
  // Writes every byte by the deadline. After an error some of the bytes may
  // have gone, so the stream is only good for closing.
  virtual StreamError write_all(std::string_view bytes, std::uint64_t deadline_ms) = 0;
  // Closes this layer, then the one below. Closing a closed stream does nothing.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Whether this layer already holds bytes of its own (decrypted TLS records,
  // say): a caller that waits for readiness below must read those first.
  virtual bool has_buffered_bytes() const = 0;
};

}  // namespace desktop
