#pragma once
// The engine's blocking WebSocket client for printers on the LAN: plain ws://
// to "/websocket", text messages only, every operation bounded by an absolute
// deadline on the engine clock. Any failure of the traffic itself closes the
// connection; a closed client fails every operation at once until reopened.
// The frames travel over a byte stream (TCP); no socket is touched here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/net/endpoint.h"
#include "desktop/net/stream/byte_stream.h"

namespace desktop {

// Why the last operation of a WebSocket failed.
enum class WebSocketError : std::uint8_t {
  none,
  refused,           // the local peer gate or the peer refused the connection
  timed_out,         // the deadline passed (or had passed) first
  closed,            // not open, or the peer closed the connection or sent a close frame
  failed,            // the byte stream below failed otherwise
  handshake_failed,  // the upgrade was not accepted as sent (any status but 101, bad or oversized head)
  protocol_error,    // bad framing, or a text message that is not UTF-8
  binary_message,    // a binary message: this client takes text only
  too_large,         // a message above its limit, in either direction
  invalid_text,      // a text to send that is not UTF-8
};

class WebSocket {
 public:
  static constexpr std::size_t max_send_bytes = 512;
  static constexpr std::size_t max_receive_bytes = 16384;

  WebSocket();
  // Over another byte stream than plain TCP (not connected yet).
  explicit WebSocket(std::unique_ptr<ByteStream> stream);
  ~WebSocket();  // closes without a close frame
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Connects and completes the handshake by the deadline; only for addresses
  // that pass the local peer gate. Once it begins connecting it replaces any
  // earlier connection; a refused endpoint or a passed deadline leaves that as is.
  bool open(const Endpoint& endpoint, std::uint64_t deadline_ms);
  // One text message of at most max_send_bytes of UTF-8. Refused without
  // closing when not open, too long, not UTF-8 or past the deadline.
  bool send(const std::string& text, std::uint64_t deadline_ms);
  // One text message of at most max_receive_bytes; answers pings meanwhile.
  // Nothing when not open or past the deadline; a time-out, a binary or
  // oversized message, a close or an error also give nothing and close.
  std::optional<std::string> receive(std::uint64_t deadline_ms);
  // One text message that is already here: whole in the bytes read before, or
  // completed by bytes the peer has already sent, never waiting for more.
  // When none is (last_error timed_out), the connection stays open and a
  // message cut short stays kept for the next call; past the deadline the
  // same. Pings are answered and failures close as for receive.
  std::optional<std::string> receive_queued(std::uint64_t deadline_ms);
  // Why the last open, send or receive failed; none after one that succeeded.
  WebSocketError last_error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
