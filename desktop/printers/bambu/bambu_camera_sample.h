#pragma once
// One sample of a Bambu printer's JPEG camera (TLS port 6000): connect with
// the session's trust rules, log in, read up to three frames, hand each to
// the trace as media and end with one camera observation that says how it
// went. Proves that the camera answers; nothing of the frames is kept.
// Blocks the caller for at most camera_sample_ms.
#include <cstdint>
#include <string>

#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {

inline constexpr std::uint64_t camera_sample_ms = 8500;

// `host` and `serial` as the session has them; `access_code` is wiped once
// the login has been written (or could not be), whatever the outcome.
void sample_bambu_camera(const std::string& host, const std::string& serial, std::string& access_code,
                         tessaline::platform::DiagnosticTransportTrace& trace);

}  // namespace desktop
