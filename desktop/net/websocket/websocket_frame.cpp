/*
 * Turns payloads into masked client frames and turns the bytes a server sends back into whole
 * messages. Received bytes are appended by feed, and each call of next decodes from the read
 * offset until it has an event to return or runs out of bytes. Fragments gather in the reader
 * across calls, so a ping between two of them is handed out without disturbing the message.
 */
#include "desktop/net/websocket/websocket_frame.h"

#include <algorithm>

#include "core/text/utf8_text.h"

namespace desktop {
namespace {

constexpr unsigned char fin_bit = 0x80;
constexpr unsigned char reserved_bits = 0x70;
constexpr unsigned char mask_bit = 0x80;
constexpr unsigned char length_16 = 126;
constexpr unsigned char length_64 = 127;

// The gaps, 0x3 to 0x7 and 0xB to 0xF, are reserved by the protocol.
bool known_opcode(unsigned value) {
  return value <= 0x2 || (value >= 0x8 && value <= 0xA);
}

bool control_opcode(WsOpcode opcode) { return (static_cast<unsigned>(opcode) & 0x8u) != 0; }

}  // namespace

std::string encode_ws_frame(WsOpcode opcode, std::string_view payload, const std::array<unsigned char, 4>& mask) {
  std::string out;
  // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(fin_bit | static_cast<unsigned char>(opcode)));
  const std::uint64_t length = payload.size();
  if (length < length_16) {
    out.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xFFFF) {
    // A 300-byte payload gives 0xFE, then 0x01 0x2C, high byte first.
    out.push_back(static_cast<char>(mask_bit | length_16));
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | length_64));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  for (unsigned char m : mask) out.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

WsDecoded decode_ws_frame(std::string_view bytes, std::size_t max_payload) {
  WsDecoded out;
  if (bytes.size() < 2) return out;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = at(0);
  const unsigned char second = at(1);
  const unsigned opcode_value = first & 0x0Fu;
  // A server must not mask its frames, so a set mask bit is as wrong as a reserved one.
  if ((first & reserved_bits) != 0 || !known_opcode(opcode_value) || (second & mask_bit) != 0) {
    out.status = WsDecodeStatus::protocol_error;
    return out;
  }
  const auto opcode = static_cast<WsOpcode>(opcode_value);
  const bool fin = (first & fin_bit) != 0;
  std::uint64_t length = second & 0x7Fu;
  std::size_t header = 2;
  if (length == length_16) {
    if (bytes.size() < 4) return out;
    length = (std::uint64_t{at(2)} << 8) | at(3);
    header = 4;
  } else if (length == length_64) {
    if (bytes.size() < 10) return out;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | at(i);
    header = 10;
    if ((length >> 63) != 0) {
      out.status = WsDecodeStatus::protocol_error;
      return out;
    }
  }
  // Control frames cannot be fragmented, and their length must fit the 7-bit field.
  if (control_opcode(opcode) && (!fin || length > ws_max_control_payload)) {
    out.status = WsDecodeStatus::protocol_error;
    return out;
  }
  // Judged from the header alone, so an oversized frame is refused before its payload is buffered.
  if (length > max_payload) {
    out.status = WsDecodeStatus::too_large;
    return out;
  }
  // The subtraction cannot wrap, as the header's bytes were checked above; adding a huge length to
  // the header size could.
  if (bytes.size() - header < length) return out;
  out.status = WsDecodeStatus::frame;
  out.frame.fin = fin;
  out.frame.opcode = opcode;
  out.frame.payload.assign(bytes.substr(header, static_cast<std::size_t>(length)));
  out.consumed = header + static_cast<std::size_t>(length);
  return out;
}

void WsReader::feed(std::string_view bytes) {
  // Drop what was consumed before growing, so the buffer never holds more
  // than one pending frame plus the newest bytes.
  if (offset_ > 0) {
    inbox_.erase(0, offset_);
    offset_ = 0;
  }
  inbox_.append(bytes);
}

WsEvent WsReader::next() {
  using Kind = WsEvent::Kind;
  for (;;) {
    const std::string_view pending = std::string_view(inbox_).substr(offset_);
    // A fragment may only fill what is left of the message's allowance, but a
    // control frame between fragments keeps its own 125-byte bound.
    const std::size_t allowance = max_message_ - partial_.size();
    WsDecoded decoded = decode_ws_frame(pending, std::max(allowance, ws_max_control_payload));
    switch (decoded.status) {
      case WsDecodeStatus::need_more:
        return {Kind::need_more, {}};
      case WsDecodeStatus::protocol_error:
        return {Kind::protocol_error, {}};
      case WsDecodeStatus::too_large:
        return {Kind::too_large, {}};
      case WsDecodeStatus::frame:
        break;
    }
    // Moves on before the opcode is judged, so after a ping or pong the next call starts at the
    // following frame.
    offset_ += decoded.consumed;
    WsFrame& frame = decoded.frame;
    const bool data = frame.opcode == WsOpcode::text || frame.opcode == WsOpcode::continuation;
    // With a limit of 16384 and 16300 bytes held, the allowance is 84: a 100-byte continuation
    // passes the decoder's 125 and is stopped here.
    if (data && frame.payload.size() > allowance) return {Kind::too_large, {}};
    switch (frame.opcode) {
      case WsOpcode::ping:
        return {Kind::ping, std::move(frame.payload)};
      case WsOpcode::pong:
        return {Kind::pong, {}};
      case WsOpcode::close:
        return {Kind::close, {}};
      case WsOpcode::binary:
        if (in_message_) return {Kind::protocol_error, {}};
        return {Kind::binary, {}};
      case WsOpcode::text:
        if (in_message_) return {Kind::protocol_error, {}};
        in_message_ = true;
        partial_ = std::move(frame.payload);
        break;
      case WsOpcode::continuation:
        if (!in_message_) return {Kind::protocol_error, {}};
        partial_ += frame.payload;
        break;
    }
    // Control frames have returned by now, so this sees data frames only; an unfinished message
    // stays in partial_ for its continuation.
    if (!frame.fin) continue;
    in_message_ = false;
    std::string message = std::move(partial_);
    partial_.clear();
    // Checked on the joined message, because a fragment may end in the middle of a character.
    if (!tessaline::core::valid_utf8(message)) return {Kind::protocol_error, {}};
    return {Kind::text, std::move(message)};
  }
}

}  // namespace desktop
