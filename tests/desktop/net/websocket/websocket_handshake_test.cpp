/*
 * Checks the client's side of the WebSocket opening handshake through plain string functions, with
 * no socket involved. The tests follow the order a connection needs: a key from a nonce, the
 * request text, the end of the response head among the received bytes, then the verdict on that
 * head. One sample key serves throughout, so the matching accept value can be a constant.
 */
#include "desktop/net/websocket/websocket_handshake.h"

#include <gtest/gtest.h>

#include <string>

using desktop::WsHandshakeResult;

namespace {

// The sample key and answer of RFC 6455 section 1.3.
constexpr const char* client_key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* expected_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Each header must bring its own CRLF, since the last one added here is the blank line that ends
// the head. With no headers, the status line's CRLF and that one form the end together.
std::string head(const std::string& status, const std::string& headers) { return status + "\r\n" + headers + "\r\n"; }

// Ends in CRLF, so a case can put whole lines before or after it.
const std::string good_headers =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + std::string(expected_accept) + "\r\n";

}  // namespace

TEST(WebSocketHandshake, KeyAndAcceptFollowTheProtocolSample) {
  // 16 bytes make five groups of three and one byte left over, hence 24 Base64 characters with two
  // padding signs.
  const std::array<unsigned char, 16> nonce{'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                                            'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  EXPECT_EQ(desktop::ws_handshake_key(nonce), client_key);
  EXPECT_EQ(desktop::ws_accept_value(client_key), expected_accept);
}

TEST(WebSocketHandshake, RequestOffersNothingBeyondTheUpgrade) {
  EXPECT_EQ(desktop::ws_handshake_request("192.168.1.40", 3030, "/websocket", client_key),
            "GET /websocket HTTP/1.1\r\nHost: 192.168.1.40:3030\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // 80 is the default port for ws, so the Host header leaves it out, while 3030 above must be
  // spelled out.
  const std::string on_80 = desktop::ws_handshake_request("10.0.0.2", 80, "/websocket", client_key);
  EXPECT_NE(on_80.find("\r\nHost: 10.0.0.2\r\n"), std::string::npos);
}

TEST(WebSocketHandshake, HeadEndIsFoundOnlyAfterTheBlankLine) {
  // Zero means the head is still incomplete: this CRLF ends a header line and no empty line
  // follows.
  EXPECT_EQ(desktop::ws_response_head_end("HTTP/1.1 101 OK\r\nA: b\r\n"), 0u);
  // The last four bytes are a text frame holding "hi" that arrived together with the head. The
  // head takes 25 of the 29 bytes, so the result is the offset where frame data begins.
  const std::string full = "HTTP/1.1 101 OK\r\nA: b\r\n\r\n\x81\x02hi";
  EXPECT_EQ(desktop::ws_response_head_end(full), full.size() - 4);
}

// The status decides even when the headers are good: the redirect, 200 and 1010 rows all carry the
// full good set and still give not_switching.
TEST(WebSocketHandshake, OnlyAProperSwitchOpens) {
  struct Case {
    const char* what;
    std::string head;
    WsHandshakeResult result;
  } cases[] = {
      {"proper", head("HTTP/1.1 101 Switching Protocols", good_headers), WsHandshakeResult::accepted},
      {"names in any case, token lists, blanks",
       head("HTTP/1.1 101", std::string("upgrade:WebSocket\r\nCONNECTION: keep-alive, upgrade \r\n"
                                        "sec-websocket-accept:   ") + expected_accept + "\t\r\nServer: sim\r\n"),
       WsHandshakeResult::accepted},
      {"redirect", head("HTTP/1.1 302 Found", "Location: http://10.0.0.9/\r\n" + good_headers),
       WsHandshakeResult::not_switching},
      {"challenge", head("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
       WsHandshakeResult::not_switching},
      {"200", head("HTTP/1.1 200 OK", good_headers), WsHandshakeResult::not_switching},
      {"1010 is not 101", head("HTTP/1.1 1010 X", good_headers), WsHandshakeResult::not_switching},
      {"HTTP/1.0", head("HTTP/1.0 101 Switching Protocols", good_headers), WsHandshakeResult::not_switching},
      {"not HTTP", head("SSH-2.0-OpenSSH", ""), WsHandshakeResult::malformed},
      {"no upgrade",
       head("HTTP/1.1 101 Switching Protocols", std::string("Connection: Upgrade\r\nSec-WebSocket-Accept: ") + expected_accept +
                                                    "\r\n"),
       WsHandshakeResult::bad_upgrade},
      {"upgrade to something else",
       head("HTTP/1.1 101 Switching Protocols",
            std::string("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") + expected_accept + "\r\n"),
       WsHandshakeResult::bad_upgrade},
      {"connection without upgrade token",
       head("HTTP/1.1 101 Switching Protocols",
            std::string("Upgrade: websocket\r\nConnection: upgraded\r\nSec-WebSocket-Accept: ") + expected_accept + "\r\n"),
       WsHandshakeResult::bad_upgrade},
      {"no accept", head("HTTP/1.1 101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       WsHandshakeResult::bad_accept},
      {"wrong accept",
       head("HTTP/1.1 101 Switching Protocols",
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOp=\r\n"),
       WsHandshakeResult::bad_accept},
      {"two accepts", head("HTTP/1.1 101 Switching Protocols", good_headers + "Sec-WebSocket-Accept: x\r\n"),
       WsHandshakeResult::bad_accept},
      {"unoffered extension",
       head("HTTP/1.1 101 Switching Protocols", good_headers + "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
       WsHandshakeResult::unrequested},
      {"unoffered sub-protocol", head("HTTP/1.1 101 Switching Protocols", good_headers + "Sec-WebSocket-Protocol: mqtt\r\n"),
       WsHandshakeResult::unrequested},
      {"folded line", head("HTTP/1.1 101 Switching Protocols", good_headers + " folded\r\n"),
       WsHandshakeResult::malformed},
      {"line without colon", head("HTTP/1.1 101 Switching Protocols", good_headers + "junk\r\n"),
       WsHandshakeResult::malformed},
      {"no blank line", "HTTP/1.1 101 Switching Protocols\r\n" + good_headers, WsHandshakeResult::malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::check_ws_handshake_response(c.head, client_key), c.result) << c.what;
}

TEST(WebSocketHandshake, HeadLimitsHold) {
  // The filler lines alone reach the header limit, and the three good headers then exceed it.
  // Those stay in place so that a missing header cannot be the cause of the refusal.
  std::string many;
  for (std::size_t i = 0; i < desktop::ws_max_handshake_headers; ++i) many += "X-Filler: 1\r\n";
  EXPECT_EQ(desktop::check_ws_handshake_response(head("HTTP/1.1 101 Switching Protocols", many + good_headers), client_key),
            WsHandshakeResult::malformed);
  // The value alone is as long as the whole head may be, so its name and the other lines push the
  // head over.
  const std::string big = "X-Big: " + std::string(desktop::ws_max_handshake_bytes, 'b') + "\r\n";
  EXPECT_EQ(desktop::check_ws_handshake_response(head("HTTP/1.1 101 Switching Protocols", big + good_headers), client_key),
            WsHandshakeResult::malformed);
}
