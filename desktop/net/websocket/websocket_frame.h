#pragma once
// RFC 6455 framing for a WebSocket client, without any I/O: masked frames out,
// server frames in, text messages re-assembled from fragments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop {

enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// Control frames carry at most this much payload.
constexpr std::size_t ws_max_control_payload = 125;

// One complete client frame (FIN set) masked with `mask`, as every frame a
// client sends must be.
std::string encode_ws_frame(WsOpcode opcode, std::string_view payload, const std::array<unsigned char, 4>& mask);

struct WsFrame {
  bool fin = true;
  WsOpcode opcode = WsOpcode::text;
  std::string payload;
};

enum class WsDecodeStatus : std::uint8_t {
  frame,           // `frame` holds it; `consumed` bytes were used
  need_more,       // the frame is not complete yet
  protocol_error,  // not a valid server frame: the connection must end
  too_large,       // declared payload above the limit, refused before it arrives
};

struct WsDecoded {
  WsDecodeStatus status = WsDecodeStatus::need_more;
  WsFrame frame;
  std::size_t consumed = 0;
};

// One server frame from the front of `bytes`. Servers never mask, and no
// extension was agreed, so a mask or a reserved bit is a protocol error.
WsDecoded decode_ws_frame(std::string_view bytes, std::size_t max_payload);

// What the server's byte stream amounts to, one step at a time.
struct WsEvent {
  enum class Kind : std::uint8_t {
    need_more,       // feed more bytes
    text,            // a complete text message (valid UTF-8) in `payload`
    ping,            // answer with a pong carrying `payload`
    pong,            // nothing to do
    close,           // the server closes the connection
    binary,          // a binary message: not a message this client takes
    protocol_error,  // bad framing or a text message that is not UTF-8
    too_large,       // a message above the limit
  };
  Kind kind = Kind::need_more;
  std::string payload;
};

// Bytes in, events out. Holds at most one unfinished frame plus the bytes fed
// since the last need_more, and one message under construction.
class WsReader {
 public:
  explicit WsReader(std::size_t max_message) : max_message_(max_message) {}

  void feed(std::string_view bytes);
  WsEvent next();
  std::size_t buffered() const { return inbox_.size() - offset_; }

 private:
  std::size_t max_message_;
  std::string inbox_;
  std::size_t offset_ = 0;
  std::string partial_;  // text fragments received so far
  bool in_message_ = false;
};

}  // namespace desktop
