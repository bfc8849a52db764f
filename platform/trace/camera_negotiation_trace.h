#pragma once
// What a WebRTC camera negotiation leaves in the trace: the service's port and
// the few SDP lines that name the video codecs and H.264 parameters, never
// the session descriptions themselves. Recorded by
// DiagnosticTransportTrace::camera_signaling.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::platform {

// The port written in the URL's authority, or 8000 when there is no valid one.
std::uint32_t camera_negotiation_port(std::string_view url);

// The codec lines of one SDP description (at most 32 entries): rtpmap lines
// of VP8, VP9, H264 and H265, and one entry per kept fmtp parameter.
std::vector<std::string> camera_sdp_lines(std::string_view description);

}  // namespace tessaline::platform
