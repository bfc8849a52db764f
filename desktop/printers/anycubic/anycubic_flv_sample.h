#pragma once
// One camera sample of an Anycubic printer: its FLV live stream over plain
// HTTP is read until the first H.264 keyframe picture is whole, and the raw
// stream up to it and the picture itself are recorded as media, closed by one
// camera observation that names the outcome. Nothing is decoded and no
// connection is kept. Blocks the caller for at most about 3 s.
#include "desktop/net/endpoint.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {

inline constexpr std::uint16_t anycubic_camera_port = 18088;

// `endpoint`: the printer's address and port 18088. Every outcome, a refused
// peer included, ends in exactly one camera observation in `trace`.
void observe_anycubic_flv(const Endpoint& endpoint, tessaline::platform::DiagnosticTransportTrace& trace);

}  // namespace desktop
