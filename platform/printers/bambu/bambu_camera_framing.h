#pragma once
// The JPEG camera stream of Bambu printers on TLS port 6000: an 80-byte
// login record, then frames of a 16-byte header and one JPEG image each;
// and the trace texts that describe a sample of it. Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaline::platform {

inline constexpr std::uint16_t bambu_camera_port = 6000;
inline constexpr std::size_t bambu_camera_login_bytes = 80;
inline constexpr std::size_t bambu_camera_header_bytes = 16;
inline constexpr std::uint32_t bambu_camera_min_frame_bytes = 4;
inline constexpr std::uint32_t bambu_camera_max_frame_bytes = 262144;

using BambuCameraLogin = std::array<char, bambu_camera_login_bytes>;

// The login record: four little-endian words (0x40, 0x3000, 0, 0), the user
// name "bblp" and the access code, each zero-padded to 32 bytes. False (and
// `out` all zero) for an access code of more than 32 bytes. The record holds
// the secret: the caller wipes it after use.
bool bambu_camera_login(std::string_view access_code, BambuCameraLogin& out);

struct BambuFrameHeader {
  std::uint32_t size = 0;   // the JPEG's bytes after the header
  std::uint32_t third = 0;  // the third word: 0 or 1
};

// A frame header: size 4 to 262144, second and fourth words 0, third word
// 0 or 1 (all little-endian); nothing otherwise.
std::optional<BambuFrameHeader> bambu_camera_header(std::span<const char, bambu_camera_header_bytes> bytes);

// A frame body is a JPEG image: it begins FF D8 and ends FF D9.
bool bambu_camera_jpeg(std::string_view body);

// The media metadata of one frame.
std::string bambu_camera_frame_metadata(const BambuFrameHeader& header);

// The camera observation of one sample: frames received, its duration in
// microseconds and its outcome word ("captured", "timeout", ...).
std::string bambu_camera_observation(std::uint32_t frames, std::uint64_t duration_us, std::string_view result);

// The observation of a printer whose camera is served another way.
std::string_view bambu_camera_unsupported_observation();

}  // namespace tessaline::platform
