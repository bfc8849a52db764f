// The block structure check of a GIF image the display is asked to show.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/device/display/gif_inspect.h"
#include "fuzz/fuzz_check.h"

namespace {

using tessaline::core::GifMetadata;
using tessaline::core::inspect_gif;

// What an accepted image promises its reader.
void check_accepted(std::span<const std::uint8_t> bytes, const GifMetadata& m, std::uint16_t max_dimension,
                    std::uint16_t max_frames) {
  FUZZ_CHECK(bytes.size() >= 14);
  FUZZ_CHECK(m.width >= 1 && m.width <= max_dimension);
  FUZZ_CHECK(m.height >= 1 && m.height <= max_dimension);
  FUZZ_CHECK(m.frames >= 1 && m.frames <= max_frames);
  FUZZ_CHECK(m.animated == (m.frames > 1));
  FUZZ_CHECK(m.width == (bytes[6] | (bytes[7] << 8)));
  FUZZ_CHECK(m.height == (bytes[8] | (bytes[9] << 8)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  GifMetadata wide;
  const bool accepted_wide = inspect_gif(bytes, wide, 65535, 65535);
  if (accepted_wide) check_accepted(bytes, wide, 65535, 65535);
  FUZZ_CHECK(wide.frames <= 65535);

  // Tighter limits from the input itself (the declared width and the
  // background colour byte): accepted there means accepted with room to
  // spare too, with the same metadata.
  const std::uint16_t max_dimension = size >= 8 ? static_cast<std::uint16_t>(data[6] | (data[7] << 8)) : 1;
  const std::uint16_t max_frames = size >= 12 ? data[11] : 1;
  GifMetadata tight;
  if (inspect_gif(bytes, tight, max_dimension, max_frames)) {
    check_accepted(bytes, tight, max_dimension, max_frames);
    FUZZ_CHECK(accepted_wide);
    FUZZ_CHECK(tight.width == wide.width && tight.height == wide.height && tight.frames == wide.frames);
  }
  return 0;
}
