/*
 * Decodes an uncompressed BMP into a top-down image of four bytes per pixel (blue, green, red,
 * alpha 255), shrunk to a given longest edge, and tells whether such an image is almost black. The
 * header fields, the output size and the room for all rows are checked before a pixel is read, so
 * the copy loop needs no bounds checks of its own. The outputs are emptied first and filled only
 * on success.
 */
#include "platform/printers/sdcp/preview_bmp.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tessaline::platform {
namespace {

constexpr std::size_t file_header_bytes = 14;
constexpr std::size_t info_header_bytes = 40;
constexpr std::size_t plain_data_offset = file_header_bytes + info_header_bytes;  // 54
// Three 4-byte colour masks stand between the info header and the pixels.
constexpr std::size_t bitfield_data_offset = plain_data_offset + 12;             // 66
constexpr std::size_t max_file_bytes = 1048576;
constexpr std::int64_t max_side = 512;
constexpr std::uint8_t dark_level = 8;

// The caller must ensure that four bytes exist at the offset. Each byte is widened before its
// shift, since 128 or more moved up 24 bits does not fit a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Stretches a field to 0 to 255, rounding down: of 31, 16 gives 131 and 31 gives 255.
std::uint8_t scale(std::uint32_t field, std::uint32_t top) { return static_cast<std::uint8_t>(field * 255 / top); }

}  // namespace

bool decode_bounded_preview_bmp(const std::vector<std::uint8_t>& bmp, std::vector<std::uint8_t>& pixels,
                                std::uint16_t& width, std::uint16_t& height, std::size_t max_bytes,
                                std::uint32_t max_edge) {
  pixels.clear();
  width = 0;
  height = 0;
  if (max_edge < 1 || max_edge > max_side) return false;
  if (bmp.size() < plain_data_offset || bmp.size() > max_file_bytes) return false;
  if (bmp[0] != 'B' || bmp[1] != 'M' || le32(bmp, 14) != info_header_bytes) return false;

  const auto file_width = static_cast<std::int32_t>(le32(bmp, 18));
  const auto file_height = static_cast<std::int32_t>(le32(bmp, 22));
  const std::uint16_t bits = le16(bmp, 28);
  const std::uint32_t compression = le32(bmp, 30);
  // A negative height marks rows stored top first. Bounding it here also keeps the later
  // std::abs() within range.
  if (file_width < 1 || file_width > max_side || file_height == 0 || file_height < -max_side ||
      file_height > max_side || le16(bmp, 26) != 1) {
    return false;
  }
  if (bits != 16 && bits != 24 && bits != 32) return false;
  const bool bitfields = compression == 3;
  if (compression != 0 && !(bitfields && bits == 16)) return false;
  // Without masks, 16-bit pixels are read as 5-5-5; only the 5-6-5 masks give green its sixth bit.
  bool green_six_bits = false;
  if (bitfields) {
    if (bmp.size() < bitfield_data_offset) return false;
    const std::uint32_t red = le32(bmp, 54);
    const std::uint32_t green = le32(bmp, 58);
    const std::uint32_t blue = le32(bmp, 62);
    const bool five_six_five = red == 0xF800 && green == 0x07E0;
    const bool five_five_five = red == 0x7C00 && green == 0x03E0;
    if (!(five_six_five || five_five_five) || blue != 0x001F) return false;
    green_six_bits = five_six_five;
  }
  std::size_t data_offset = le32(bmp, 10);
  // An offset of 0 is taken to mean right after the headers and masks.
  if (data_offset == 0) data_offset = bitfields ? bitfield_data_offset : plain_data_offset;
  if (data_offset < (bitfields ? bitfield_data_offset : plain_data_offset) || data_offset > bmp.size()) return false;

  const auto source_width = static_cast<std::size_t>(file_width);
  const auto source_height = static_cast<std::size_t>(std::abs(file_height));
  const std::size_t longest = std::max(source_width, source_height);
  std::size_t out_width = source_width;
  std::size_t out_height = source_height;
  // 400 x 200 with an edge of 100 becomes 100 x 50. For 512 x 1 the height would round down to 0,
  // so it is raised to 1.
  if (longest > max_edge) {
    out_width = std::max<std::size_t>(1, max_edge * source_width / longest);
    out_height = std::max<std::size_t>(1, max_edge * source_height / longest);
  }
  if (out_width * out_height * 4 > max_bytes) return false;
  // Rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes and fill 16.
  const std::size_t row_bytes = (source_width * bits + 31) / 32 * 4;
  if (bmp.size() - data_offset < row_bytes * source_height) return false;

  const bool bottom_up = file_height > 0;
  const std::size_t pixel_bytes = bits / 8;
  std::vector<std::uint8_t> out(out_width * out_height * 4);
  std::size_t next = 0;
  for (std::size_t i = 0; i < out_height; ++i) {
    // Shrinking picks single source pixels without averaging. From 200 rows to 50, output row 49
    // takes source row 196, which is file row 3 when stored bottom-up.
    const std::size_t source_row = source_height * i / out_height;
    const std::size_t file_row = bottom_up ? source_height - 1 - source_row : source_row;
    const std::size_t row_start = data_offset + file_row * row_bytes;
    for (std::size_t j = 0; j < out_width; ++j) {
      const std::size_t at = row_start + (j * source_width / out_width) * pixel_bytes;
      if (bits == 16) {
        const std::uint16_t word = le16(bmp, at);
        out[next++] = scale(word & 0x1Fu, 31);
        out[next++] = green_six_bits ? scale((word >> 5) & 0x3Fu, 63) : scale((word >> 5) & 0x1Fu, 31);
        out[next++] = green_six_bits ? scale((word >> 11) & 0x1Fu, 31) : scale((word >> 10) & 0x1Fu, 31);
      } else {
        // The file already stores blue, green, red; the fourth byte of a 32-bit pixel is skipped.
        out[next++] = bmp[at];
        out[next++] = bmp[at + 1];
        out[next++] = bmp[at + 2];
      }
      out[next++] = 255;
    }
  }
  pixels = std::move(out);
  width = static_cast<std::uint16_t>(out_width);
  height = static_cast<std::uint16_t>(out_height);
  return true;
}

// Dark means that at most one pixel in a hundred has a colour above the level. At 100 x 50, 50 lit
// pixels still count as dark and 51 do not; below 100 pixels in all, a single lit one is enough.
bool preview_looks_dark(const std::vector<std::uint8_t>& pixels, std::uint16_t width, std::uint16_t height) {
  std::size_t lit = 0;
  for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
    if (pixels[at] > dark_level || pixels[at + 1] > dark_level || pixels[at + 2] > dark_level) ++lit;
  }
  return lit <= static_cast<std::size_t>(width) * height / 100;
}

}  // namespace tessaline::platform
