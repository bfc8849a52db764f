/*
 * Builds the client's HTTP upgrade request and judges the server's answer, as functions over
 * strings that keep no state between calls. A nonce becomes the key, the key goes into the
 * request, and ws_response_head_end() tells when enough of the answer has arrived to be checked.
 * The check needs the same key that was sent, because it recomputes the expected accept value from
 * it. Headers are gathered in one pass and judged only at the end, so their order does not matter.
 */
#include "desktop/net/websocket/websocket_handshake.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/text/ascii_text.h"

namespace desktop {
namespace {

constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view line_end = "\r\n";

std::string base64(const unsigned char* data, std::size_t length) {
  // Four characters for every started group of three bytes: the 16-byte nonce gives (16 + 2) / 3 =
  // 6 groups and 24 characters, a 20-byte SHA-1 digest 7 groups and 28. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

// Connection is a comma-separated token list; one token must be "Upgrade".
bool lists_upgrade(std::string_view value) {
  while (!value.empty()) {
    // Without a comma this is npos and substr takes the whole rest. For "keep-alive, Upgrade" the
    // first pass drops "keep-alive,", and the second trims " Upgrade" and matches.
    const std::size_t comma = value.find(',');
    const std::string_view token = tessaline::core::trim_ascii(value.substr(0, comma));
    if (tessaline::core::ascii_equal_ignoring_case(token, "upgrade")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool status_is_101(std::string_view line) {
  constexpr std::string_view websocket_version = "HTTP/1.1 ";
  if (line.substr(0, websocket_version.size()) != websocket_version) return false;
  line.remove_prefix(websocket_version.size());
  if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // The reason phrase may be absent, but a fourth digit may not follow: "101" and "101 Switching
  // Protocols" pass, "1010" does not.
  return line.substr(0, 3) == "101" && (line.size() == 3 || line[3] == ' ');
}

}  // namespace

std::string ws_handshake_key(const std::array<unsigned char, 16>& nonce) { return base64(nonce.data(), nonce.size()); }

std::string ws_accept_value(std::string_view key) {
  std::string input(key);
  input += accept_guid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_length, EVP_sha1(), nullptr) != 1) return {};
  return base64(digest, digest_length);
}

std::string ws_handshake_request(std::string_view host, std::uint16_t port, std::string_view path,
                                 std::string_view key) {
  std::string out = "GET ";
  out += path;
  out += " HTTP/1.1\r\nHost: ";
  out += host;
  if (port != 80) {
    out += ':';
    out += std::to_string(port);
  }
  out += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  out += key;
  out += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return out;
}

std::size_t ws_response_head_end(std::string_view received) {
  const std::size_t at = received.find("\r\n\r\n");
  return at == std::string_view::npos ? 0 : at + 4;
}

WsHandshakeResult check_ws_handshake_response(std::string_view head, std::string_view key) {
  // The length is tested before substr, since size() - 4 would wrap around on a shorter head.
  if (head.size() > ws_max_handshake_bytes || head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") {
    return WsHandshakeResult::malformed;
  }
  head.remove_suffix(2);  // every line, the last header's included, now ends in CRLF
  // Found in every case, because the head still ends in CRLF; the loop below relies on the same
  // for each line.
  const std::size_t status_end = head.find(line_end);
  if (!status_is_101(head.substr(0, status_end))) {
    const bool http = head.substr(0, 5) == "HTTP/";
    return http ? WsHandshakeResult::not_switching : WsHandshakeResult::malformed;
  }
  head.remove_prefix(status_end + line_end.size());

  bool upgrade = false;
  bool connection = false;
  int accepts = 0;
  bool accept_matches = false;
  bool unrequested = false;
  const std::string expected = ws_accept_value(key);
  std::size_t headers = 0;
  while (!head.empty()) {
    const std::size_t end = head.find(line_end);
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + line_end.size());
    if (++headers > ws_max_handshake_headers) return WsHandshakeResult::malformed;
    // An empty line has no colon, so it is refused before front() could be called on it.
    const std::size_t colon = line.find(':');
    // No name, or a folded continuation line (obsolete and ambiguous).
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
      return WsHandshakeResult::malformed;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = tessaline::core::trim_ascii(line.substr(colon + 1));
    if (tessaline::core::ascii_equal_ignoring_case(name, "Upgrade")) {
      upgrade = upgrade || tessaline::core::ascii_equal_ignoring_case(value, "websocket");
    } else if (tessaline::core::ascii_equal_ignoring_case(name, "Connection")) {
      connection = connection || lists_upgrade(value);
    } else if (tessaline::core::ascii_equal_ignoring_case(name, "Sec-WebSocket-Accept")) {
      ++accepts;
      // This keeps the verdict on the latest header only, which is why the count must be exactly
      // one as well. The comparison is case-sensitive, as Base64 is, and an empty expected value
      // from a failed hash matches nothing.
      accept_matches = !expected.empty() && value == expected;
    } else if (tessaline::core::ascii_equal_ignoring_case(name, "Sec-WebSocket-Extensions") ||
               tessaline::core::ascii_equal_ignoring_case(name, "Sec-WebSocket-Protocol")) {
      unrequested = unrequested || !value.empty();
    }
  }
  if (!upgrade || !connection) return WsHandshakeResult::bad_upgrade;
  if (accepts != 1 || !accept_matches) return WsHandshakeResult::bad_accept;
  if (unrequested) return WsHandshakeResult::unrequested;
  return WsHandshakeResult::accepted;
}

}  // namespace desktop
