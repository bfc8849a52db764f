// The client side of the WebSocket opening handshake: where the response head
// ends in the received bytes, and the check of that head against the key
// sent (the key of RFC 6455's own example, so seeds can carry its answer).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/net/websocket/websocket_handshake.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using desktop::WsHandshakeResult;

constexpr std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==";

void check_head(std::string_view head) {
  if (desktop::check_ws_handshake_response(head, key) != WsHandshakeResult::accepted) return;
  FUZZ_CHECK(head.size() <= desktop::ws_max_handshake_bytes);
  FUZZ_CHECK(head.starts_with("HTTP/1.1 101"));
  // The blank line that ends the head is its only one: bytes after it (the
  // first frames) are never read as headers.
  FUZZ_CHECK(desktop::ws_response_head_end(head) == head.size());
  FUZZ_CHECK(head.find(desktop::ws_accept_value(key)) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received = fuzz::input_text(data, size);
  const std::size_t end = desktop::ws_response_head_end(received);
  FUZZ_CHECK(end <= received.size());
  if (end != 0) {
    FUZZ_CHECK(received.substr(end - 4, 4) == "\r\n\r\n");
    FUZZ_CHECK(received.substr(0, end - 1).find("\r\n\r\n") == std::string_view::npos);
    check_head(received.substr(0, end));
  }
  check_head(received);
  return 0;
}
