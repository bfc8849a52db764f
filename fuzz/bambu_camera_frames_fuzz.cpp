// A Bambu camera stream read as the camera sample reads it: frames of a
// 16-byte header and a JPEG body, at most three. A header the reader takes
// announces a body it can hold; a body it takes is a whole JPEG.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/bambu/bambu_camera_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaline::platform::bambu_camera_header_bytes;
  std::string_view stream = fuzz::input_text(data, size);
  for (int frame = 0; frame < 3 && stream.size() >= bambu_camera_header_bytes; ++frame) {
    const auto header = tessaline::platform::bambu_camera_header(
        std::span<const char, bambu_camera_header_bytes>(stream.data(), bambu_camera_header_bytes));
    if (!header) return 0;
    FUZZ_CHECK(header->size >= 4 && header->size <= 262144 && header->third <= 1);
    stream.remove_prefix(bambu_camera_header_bytes);
    if (stream.size() < header->size) return 0;
    const std::string_view body = stream.substr(0, header->size);
    if (!tessaline::platform::bambu_camera_jpeg(body)) return 0;
    FUZZ_CHECK(static_cast<unsigned char>(body.front()) == 0xFF && static_cast<unsigned char>(body.back()) == 0xD9);
    const std::string metadata = tessaline::platform::bambu_camera_frame_metadata(*header);
    FUZZ_CHECK(metadata.front() == '{' && metadata.back() == '}');
    stream.remove_prefix(header->size);
  }
  return 0;
}
