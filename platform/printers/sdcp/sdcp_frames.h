#pragma once
// Text messages of an SDCP printer reassembled from WebSocket frames that
// arrive in chunks, for a device that reads the frames itself. Messages are
// bounded to 16384 bytes however the frames declare their lengths. Pure.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::platform {

enum class SdcpFrameResult : std::uint8_t {
  more = 0,            // more data needed
  message = 1,         // a complete text message is ready: take() it
  control = 2,         // a valid close, ping or pong frame for the caller; assembly untouched
  protocol_error = 3,  // every assembly state has been cleared
};

class ElegooSdcpFrames {
 public:
  static constexpr std::uint64_t max_message_bytes = 16384;

  // One chunk of a frame's payload: the frame's opcode, fin bit and declared
  // payload length, and where in that payload the chunk begins.
  SdcpFrameResult append(std::uint32_t opcode, bool fin, std::uint64_t length, std::uint64_t offset,
                         std::string_view chunk);
  // The complete message, leaving a fresh assembler; empty when none is complete.
  std::string take();
  void reset();

 private:
  SdcpFrameResult fail();

  std::string buffer_;
  std::uint64_t frame_length_ = 0;
  std::uint64_t frame_received_ = 0;
  std::uint32_t opcode_ = 0;
  bool fin_ = false;
  bool in_frame_ = false;
  bool continuation_expected_ = false;
  bool complete_ = false;
};

}  // namespace tessaline::platform
