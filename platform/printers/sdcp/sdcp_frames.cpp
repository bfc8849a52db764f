/*
 * Rebuilds one text message at a time from frame chunks that must arrive in order. The first chunk
 * of a frame fixes its opcode, fin bit and length; later chunks must repeat them and continue
 * exactly where the last one ended. Control frames may come in between because they return before
 * any assembly state is touched, unless they are malformed, which clears it all.
 */
#include "platform/printers/sdcp/sdcp_frames.h"

#include <utility>

namespace tessaline::platform {
namespace {

constexpr std::uint32_t continuation_opcode = 0;
constexpr std::uint32_t text_opcode = 1;
constexpr std::uint64_t max_control_payload = 125;

bool control_opcode(std::uint32_t opcode) { return opcode == 8 || opcode == 9 || opcode == 10; }

}  // namespace

SdcpFrameResult ElegooSdcpFrames::fail() {
  reset();
  return SdcpFrameResult::protocol_error;
}

SdcpFrameResult ElegooSdcpFrames::append(std::uint32_t opcode, bool fin, std::uint64_t length, std::uint64_t offset,
                                         std::string_view chunk) {
  if (control_opcode(opcode)) {
    // The offset is checked against the length before the subtraction, which would otherwise wrap.
    const bool valid = fin && length <= max_control_payload && offset <= length && chunk.size() <= length - offset;
    return valid ? SdcpFrameResult::control : fail();
  }
  if (opcode != continuation_opcode && opcode != text_opcode) return fail();

  if (!in_frame_) {
    if (offset != 0) return fail();
    // A continuation must follow an unfinished message, and a text frame must not interrupt one.
    if ((opcode == continuation_opcode) != continuation_expected_) return fail();
    // A finished message that was not taken is dropped once the next frame starts.
    if (complete_) {
      buffer_.clear();
      complete_ = false;
    }
    // Compared against the room left, so a length near 2^64 cannot wrap
    // the sum and let the chunks grow the buffer without end.
    if (buffer_.size() > max_message_bytes || length > max_message_bytes - buffer_.size()) return fail();
    frame_length_ = length;
    frame_received_ = 0;
    opcode_ = opcode;
    fin_ = fin;
    in_frame_ = true;
  }
  if (opcode != opcode_ || fin != fin_ || length != frame_length_ || offset != frame_received_ ||
      chunk.size() > frame_length_ - frame_received_) {
    return fail();
  }
  buffer_.append(chunk);
  frame_received_ += chunk.size();
  // With a 10-byte frame, a 6-byte chunk at offset 0 leaves 4 missing, and the next chunk must
  // have offset 6. A frame of length 0 is complete at once.
  if (frame_received_ < frame_length_) return SdcpFrameResult::more;
  in_frame_ = false;
  continuation_expected_ = !fin_;
  if (!fin_) return SdcpFrameResult::more;
  complete_ = true;
  return SdcpFrameResult::message;
}

std::string ElegooSdcpFrames::take() {
  if (!complete_) return {};
  std::string message = std::move(buffer_);
  reset();
  return message;
}

void ElegooSdcpFrames::reset() {
  buffer_.clear();
  frame_length_ = 0;
  frame_received_ = 0;
  opcode_ = 0;
  fin_ = false;
  in_frame_ = false;
  continuation_expected_ = false;
  complete_ = false;
}

}  // namespace tessaline::platform
