#pragma once
// Block structure check of a GIF image before the display shows it: the
// image must fit the screen limits, hold a bounded number of frames and end
// properly. Reads only the given bytes; decodes no pixel.
#include <cstdint>
#include <span>

namespace tessaline::core {

struct GifMetadata {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t frames = 0;  // image descriptors seen, at most 65535
  bool animated = false;     // more than one frame
};

// True for a well-formed GIF87a or GIF89a within the limits, with at least
// one image and a trailer. On false the metadata holds what was read before
// the fault.
bool inspect_gif(std::span<const std::uint8_t> bytes, GifMetadata& out, std::uint16_t max_dimension,
                 std::uint16_t max_frames);

}  // namespace tessaline::core
