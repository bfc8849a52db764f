// A resin job's preview file as the printer serves it: a bitmap that decodes
// is sampled within its bounds, and the darkness test reads only its pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/printers/sdcp/preview_bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bmp(data, data + size);
  std::vector<std::uint8_t> pixels{1, 2, 3};
  std::uint16_t width = 7;
  std::uint16_t height = 7;
  if (!tessaline::platform::decode_bounded_preview_bmp(bmp, pixels, width, height, 16384, 64)) {
    FUZZ_CHECK(pixels.empty() && width == 0 && height == 0);
    return 0;
  }
  FUZZ_CHECK(width >= 1 && width <= 64 && height >= 1 && height <= 64);
  FUZZ_CHECK(pixels.size() == static_cast<std::size_t>(width) * height * 4);
  FUZZ_CHECK(pixels.size() <= 16384);
  for (std::size_t at = 3; at < pixels.size(); at += 4) FUZZ_CHECK(pixels[at] == 255);
  tessaline::platform::preview_looks_dark(pixels, width, height);
  return 0;
}
