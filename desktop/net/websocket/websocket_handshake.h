#pragma once
// The client side of the RFC 6455 opening handshake, without any I/O.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop {

// Response heads larger than this end the handshake.
constexpr std::size_t ws_max_handshake_bytes = 8192;
constexpr std::size_t ws_max_handshake_headers = 64;

// Sec-WebSocket-Key: Base64 of 16 random bytes.
std::string ws_handshake_key(const std::array<unsigned char, 16>& nonce);

// The Sec-WebSocket-Accept a server must return for `key`: Base64 of the
// SHA-1 of the key and the protocol's fixed GUID. Empty if hashing fails.
std::string ws_accept_value(std::string_view key);

// GET request for ws://host:port/path; no cookies, credentials, origin,
// sub-protocols or extensions are offered.
std::string ws_handshake_request(std::string_view host, std::uint16_t port, std::string_view path,
                                 std::string_view key);

// Offset just past the "\r\n\r\n" that ends the response head; 0 while absent.
std::size_t ws_response_head_end(std::string_view received);

enum class WsHandshakeResult : std::uint8_t {
  accepted,
  malformed,       // not an HTTP/1.1 response head within the limits
  not_switching,   // any status but 101 (redirects and challenges included)
  bad_upgrade,     // Upgrade or Connection headers missing or wrong
  bad_accept,      // missing, repeated or wrong Sec-WebSocket-Accept
  unrequested,     // an extension or sub-protocol the client did not offer
};

// Checks the response head (status line through the blank line) against the key sent.
WsHandshakeResult check_ws_handshake_response(std::string_view head, std::string_view key);

}  // namespace desktop
