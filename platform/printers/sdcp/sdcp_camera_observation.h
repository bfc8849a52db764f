#pragma once
// What an SDCP printer's Attributes say about its camera, as the compact
// JSON document the session records as a camera observation. Pure.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::platform {

// The observation of one message (Attributes at the root or in "Data"),
// naming the printer's WebSocket port; empty when the message has no
// Attributes object.
std::string sdcp_camera_observation(std::string_view message, std::uint16_t port);

}  // namespace tessaline::platform
