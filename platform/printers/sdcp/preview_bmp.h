#pragma once
// The check a resin job's preview must pass before it is shown: a small
// Windows bitmap that decodes, sampled down to a few pixels, and not nearly
// black. Pure.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::platform {

// Decodes a BMP (40-byte header; 24 or 32 bits, or 16 bits 5-5-5 or, with
// bit fields, 5-6-5) of at most 512 x 512 pixels, sampled nearest-neighbour
// so that neither side exceeds max_edge (1 to 512). Pixels come out as blue,
// green, red, alpha (255), rows top-down. Refused when the output would take
// more than max_bytes; on refusal the outputs are empty and zero.
bool decode_bounded_preview_bmp(const std::vector<std::uint8_t>& bmp, std::vector<std::uint8_t>& pixels,
                                std::uint16_t& width, std::uint16_t& height, std::size_t max_bytes,
                                std::uint32_t max_edge);

// Decoded pixels of which at most one in a hundred has a colour channel
// above 8: a black frame rather than a picture of the job.
bool preview_looks_dark(const std::vector<std::uint8_t>& pixels, std::uint16_t width, std::uint16_t height);

}  // namespace tessaline::platform
