/*
 * Checks WebSocket framing in three layers: encode_ws_frame for client frames, decode_ws_frame for
 * the one frame at the front of a buffer, and WsReader, which turns a byte stream into messages
 * and control events. Input for the decoder and reader comes from server_frame or from literal
 * bytes, never from the encoder, so a mistake shared by both directions cannot cancel out. A
 * reader is driven by feed() and then next(), which returns one event per call and need_more once
 * the bytes run out. The last test checks valid_utf8 by itself.
 */
#include "desktop/net/websocket/websocket_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/utf8_text.h"

using desktop::WsDecodeStatus;
using desktop::WsEvent;
using desktop::WsOpcode;
using desktop::WsReader;

namespace {

// A frame as a server writes it: never masked.
std::string server_frame(bool fin, unsigned opcode, const std::string& payload) {
  std::string out;
  // The top bit marks the final fragment and the low four bits hold the opcode: a whole text frame
  // starts with 0x81, a middle continuation with 0x00.
  out.push_back(static_cast<char>((fin ? 0x80u : 0u) | opcode));
  const std::size_t n = payload.size();
  // Lengths up to 125 fit in the second byte. There 126 announces a two-byte length and 127 an
  // eight-byte one, high byte first: 300 is written as 126, 0x01, 0x2C. The top bit of that byte
  // is the mask flag and stays clear.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    // Widened to 64 bits first, because shifting a 32-bit size by 56 would be undefined.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xFF));
  }
  return out + payload;
}

std::string server_text(const std::string& payload) { return server_frame(true, 0x1, payload); }

// A fixed key makes the encoded bytes predictable. It is the one the RFC sample below uses.
constexpr std::array<unsigned char, 4> mask_bit{0x37, 0xFA, 0x21, 0x3D};

}  // namespace

TEST(WebSocketFrameEncode, ClientFramesAreMaskedWithTheShortestLengthForm) {
  struct Case {
    std::size_t length;
    std::size_t header;  // bytes before the mask key
    unsigned char length_code;
  } cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
  for (const Case& c : cases) {
    const std::string payload(c.length, 'x');
    const std::string frame = desktop::encode_ws_frame(WsOpcode::text, payload, mask_bit);
    // Header, four key bytes, payload: 4 + 4 + 126 = 134 for a length of 126. It must be fatal,
    // since the loops below index the frame by these sizes.
    ASSERT_EQ(frame.size(), c.header + 4 + c.length) << c.length;
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81) << c.length;  // FIN, text
    // The mask bit is set on top of the length code, so 126 appears as 0xFE.
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x80 | c.length_code) << c.length;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(frame[c.header + i]), mask_bit[i]);
    for (std::size_t i = 0; i < c.length; ++i) {
      // XOR with the same key byte restores the payload, and the key repeats every four bytes.
      // ASSERT stops at the first wrong byte instead of reporting up to 65536 of them.
      ASSERT_EQ(static_cast<unsigned char>(frame[c.header + 4 + i]) ^ mask_bit[i % 4], 'x') << c.length << " @" << i;
    }
  }
}

TEST(WebSocketFrameEncode, Rfc6455MaskedHelloSample) {
  // The masked "Hello" example of RFC 6455 section 5.7.
  const std::string frame = desktop::encode_ws_frame(WsOpcode::text, "Hello", mask_bit);
  // "H" is 0x48, and 0x48 ^ 0x37 = 0x7F, the first byte after the key. The fifth letter uses 0x37
  // again: 0x6F ^ 0x37 = 0x58.
  const std::string expected("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
  EXPECT_EQ(frame, expected);
  const std::string pong = desktop::encode_ws_frame(WsOpcode::pong, "", mask_bit);
  EXPECT_EQ(static_cast<unsigned char>(pong[0]), 0x8A);
}

TEST(WebSocketFrameDecode, EveryPrefixOfAFrameNeedsMore) {
  // One length for each form, with headers of 2, 4 and 10 bytes.
  for (const std::size_t length : {std::size_t{5}, std::size_t{300}, std::size_t{70000}}) {
    const std::string frame = server_text(std::string(length, 'a'));
    // The cuts fall before, inside and after the header. For the longest frame, 9 stops one byte
    // short of the full header, and the last cut lacks a single payload byte.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{9},
                                  frame.size() - 1}) {
      // The frame with 5 payload bytes is only 7 long, so a cut at 9 would not be a prefix of it.
      if (cut >= frame.size()) continue;
      const auto d = desktop::decode_ws_frame(std::string_view(frame).substr(0, cut), 100000);
      EXPECT_EQ(d.status, WsDecodeStatus::need_more) << length << " cut " << cut;
    }
    const auto whole = desktop::decode_ws_frame(frame + "trailing", 100000);
    ASSERT_EQ(whole.status, WsDecodeStatus::frame);
    // `consumed` counts the frame alone, without the bytes that follow, so a caller can continue
    // at the next frame.
    EXPECT_EQ(whole.consumed, frame.size());
    EXPECT_EQ(whole.frame.payload.size(), length);
    EXPECT_TRUE(whole.frame.fin);
    EXPECT_EQ(whole.frame.opcode, WsOpcode::text);
  }
}

TEST(WebSocketFrameDecode, RefusesFramesNoServerMaySend) {
  // Lengths are given explicitly because some texts contain NUL bytes. Literals such as "\x01" "a"
  // are split because "a" would otherwise be read as another hex digit. The huge length is 2^32: a
  // decoder that kept only its low 32 bits would see 0 and accept it.
  struct Case {
    const char* what;
    std::string bytes;
    WsDecodeStatus status;
  } cases[] = {
      {"masked", std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11), WsDecodeStatus::protocol_error},
      {"reserved bit", std::string("\xC1\x01" "a", 3), WsDecodeStatus::protocol_error},
      {"opcode 3", std::string("\x83\x01" "a", 3), WsDecodeStatus::protocol_error},
      {"opcode 0xB", std::string("\x8B\x00", 2), WsDecodeStatus::protocol_error},
      {"fragmented ping", server_frame(false, 0x9, "p"), WsDecodeStatus::protocol_error},
      {"ping of 126 bytes", server_frame(true, 0x9, std::string(126, 'p')), WsDecodeStatus::protocol_error},
      {"64-bit length with top bit", std::string("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10),
       WsDecodeStatus::protocol_error},
      // Judged from the header alone: the payload need not arrive first.
      {"over the limit", server_text(std::string(1025, 'a')).substr(0, 4), WsDecodeStatus::too_large},
      {"huge 64-bit length", std::string("\x81\x7F\x00\x00\x00\x01\x00\x00\x00\x00", 10), WsDecodeStatus::too_large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::decode_ws_frame(c.bytes, 1024).status, c.status) << c.what;
  }
  // 125 bytes is the most a control frame may carry, so the frame itself is valid and only the
  // limit of 0 refuses it.
  EXPECT_EQ(desktop::decode_ws_frame(server_frame(true, 0x9, std::string(125, 'p')), 0).status,
            WsDecodeStatus::too_large)
      << "the caller's limit applies to control frames too";
}

TEST(WebSocketReader, ReassemblesFragmentsAroundControlFrames) {
  WsReader reader(64);
  // Everything is fed at once, so the order of events is the reader's doing. The ping and pong
  // come out first, since they are complete before the message around them is; the text follows
  // when its final fragment has been joined on.
  reader.feed(server_frame(false, 0x1, "Hel") + server_frame(true, 0x9, "are you there") +
              server_frame(false, 0x0, "lo ") + server_frame(true, 0xA, "") + server_frame(true, 0x0, "world") +
              server_text("second"));
  WsEvent e = reader.next();
  ASSERT_EQ(e.kind, WsEvent::Kind::ping);
  EXPECT_EQ(e.payload, "are you there");
  // A control frame without payload still produces its own event.
  EXPECT_EQ(reader.next().kind, WsEvent::Kind::pong);
  e = reader.next();
  ASSERT_EQ(e.kind, WsEvent::Kind::text);
  EXPECT_EQ(e.payload, "Hello world");
  e = reader.next();
  ASSERT_EQ(e.kind, WsEvent::Kind::text);
  EXPECT_EQ(e.payload, "second");
  EXPECT_EQ(reader.next().kind, WsEvent::Kind::need_more);
  // Once all messages are out, no bytes may stay behind in the buffer.
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(WebSocketReader, ByteByByteFeedingGivesTheSameMessages) {
  // A multi-byte character split across two fragments must still be valid.
  const std::string bytes = server_frame(false, 0x1, "gr\xC3") + server_frame(true, 0x0, "\xBC\xC3\x9F" "e");
  WsReader reader(64);
  std::string message;
  for (char c : bytes) {
    reader.feed(std::string(1, c));
    // Only the last of the 11 bytes completes the message. Even the end of the first fragment, a
    // whole frame by itself, must give need_more.
    const WsEvent e = reader.next();
    if (e.kind == WsEvent::Kind::text) message = e.payload;
    else ASSERT_EQ(e.kind, WsEvent::Kind::need_more);
  }
  EXPECT_EQ(message, "gr\xC3\xBC\xC3\x9F" "e");
}

TEST(WebSocketReader, MessageLimitCountsAllFragments) {
  {
    WsReader reader(10);
    // 5 + 5 = 10 bytes, exactly the limit, is still accepted.
    reader.feed(server_frame(false, 0x1, "12345") + server_frame(true, 0x0, "67890"));
    const WsEvent e = reader.next();
    ASSERT_EQ(e.kind, WsEvent::Kind::text);
    EXPECT_EQ(e.payload, "1234567890");
  }
  {
    WsReader reader(10);
    // 5 + 4 + 2 = 11 bytes. Each fragment is well below 10, so only a running total catches this.
    reader.feed(server_frame(false, 0x1, "12345") + server_frame(false, 0x0, "6789") +
                server_frame(true, 0x0, "01"));
    EXPECT_EQ(reader.next().kind, WsEvent::Kind::too_large);
  }
  {
    // A ping in a nearly full message keeps its own bound.
    WsReader reader(10);
    // The ping's 20 bytes exceed the message limit of 10 even without the 9 already collected, yet
    // it is delivered: control frames do not count towards the message.
    reader.feed(server_frame(false, 0x1, "123456789") + server_frame(true, 0x9, std::string(20, 'p')));
    EXPECT_EQ(reader.next().kind, WsEvent::Kind::ping);
  }
}

TEST(WebSocketReader, EndsOnAnythingButTextAndControl) {
  // Each row is judged by the first event. In the fragmented rows the opening "a" yields none by
  // itself, so the error comes from the second frame. The close payload 0x03E8 is status 1000, a
  // normal closure.
  struct Case {
    const char* what;
    std::string bytes;
    WsEvent::Kind kind;
  } cases[] = {
      {"binary", server_frame(true, 0x2, "\x01\x02"), WsEvent::Kind::binary},
      {"close", server_frame(true, 0x8, std::string("\x03\xE8", 2)), WsEvent::Kind::close},
      {"orphan continuation", server_frame(true, 0x0, "x"), WsEvent::Kind::protocol_error},
      {"text inside a fragmented message", server_frame(false, 0x1, "a") + server_text("b"),
       WsEvent::Kind::protocol_error},
      {"binary inside a fragmented message", server_frame(false, 0x1, "a") + server_frame(true, 0x2, "b"),
       WsEvent::Kind::protocol_error},
      {"text that is not UTF-8", server_text("\xC0\xAF"), WsEvent::Kind::protocol_error},
      {"masked frame", std::string("\x81\x81\x00\x00\x00\x00" "a", 7), WsEvent::Kind::protocol_error},
  };
  for (const auto& c : cases) {
    WsReader reader(64);
    reader.feed(c.bytes);
    EXPECT_EQ(reader.next().kind, c.kind) << c.what;
  }
}

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  // Several rows sit at the edge of a rule. F4 8F BF BF is the last code point, and F4 90 80 80
  // would be 0x110000, one past it. ED A0 80 would decode to 0xD800, the first surrogate.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii {\"Id\":1}", true},
      {"\xC3\xA9", true},                  // é
      {"\xE2\x82\xAC", true},              // €
      {"\xF0\x9F\x96\xA8", true},          // printer emoji
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {std::string("a\0b", 3), true},      // NUL is a valid code point
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                     // lone continuation
      {"\xC3", false},                     // truncated
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},             // bad continuation
      {"\xFF", false},
  };
  // The text is printed through PrintToString, which escapes bytes that are not printable, so a
  // failing row can be identified in the output.
  for (const auto& c : cases) EXPECT_EQ(tessaline::core::valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}
