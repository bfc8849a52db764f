#pragma once
// The server's reply to the WebSocket opening handshake, as a device-side
// SDCP client checks it: a clean 101 with the expected accept value, and
// nothing that would make the connection anything but a plain WebSocket.
// Pure.
#include <string_view>

namespace tessaline::platform {

// `accept` is the Sec-WebSocket-Accept value the caller computed from its own
// key. The whole head up to and including the blank line is the reply.
bool elegoo_sdcp_valid_upgrade(std::string_view reply, std::string_view accept);

}  // namespace tessaline::platform
