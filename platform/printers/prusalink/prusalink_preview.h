#pragma once
// The two checks a PrusaLink job thumbnail passes before it becomes the job's
// preview: the printer's reference must name a thumbnail on the printer's
// own storage (never a path the printer could steer elsewhere), and the bytes
// must be a small PNG.
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// The request path of a thumbnail reference: the reference as received
// (still percent-encoded), with the printer's own origin taken off its front.
// Empty unless it lies under "/thumb/l/usb/", "/thumb/s/usb/" or
// "/api/thumbnails/", is at most 512 bytes, has no query, fragment, control
// byte, space or backslash, and neither raw nor decoded climbs or doubles a
// path segment.
std::optional<std::string> prusalink_preview_target(std::string_view reference, std::string_view origin);

// More than 32 and at most 524288 bytes of PNG whose header chunk comes first
// and gives a width and height of 1 to 512 pixels each.
bool prusalink_preview_png(std::string_view body);

}  // namespace tessaline::platform
