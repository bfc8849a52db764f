#include "core/device/display/gif_inspect.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tessaline::core {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t header_size = 13;
constexpr std::size_t descriptor_size = 10;  // separator, four u16, flags
constexpr std::uint8_t extension_introducer = 0x21;
constexpr std::uint8_t image_separator = 0x2C;
constexpr std::uint8_t trailer = 0x3B;

std::uint16_t u16_at(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t color_table_size(std::uint8_t flags) { return std::size_t{3} << ((flags & 0x07u) + 1); }

// Walks the data sub-blocks that start at q (inside the data) and gives the
// position after their terminator, or nothing when a block or the next
// length byte would lie past the end.
std::optional<std::size_t> skip_sub_blocks(Bytes b, std::size_t q) {
  for (;;) {
    const std::size_t length = b[q];
    if (length == 0) return q + 1;
    if (length >= b.size() - q - 1) return std::nullopt;
    q += 1 + length;
  }
}

}  // namespace

bool inspect_gif(std::span<const std::uint8_t> b, GifMetadata& out, std::uint16_t max_dimension,
                 std::uint16_t max_frames) {
  out = GifMetadata{};
  if (b.size() < header_size + 1) return false;
  const bool gif87 = b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8' && b[4] == '7' && b[5] == 'a';
  const bool gif89 = b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8' && b[4] == '9' && b[5] == 'a';
  if (!gif87 && !gif89) return false;

  out.width = u16_at(b, 6);
  out.height = u16_at(b, 8);
  if (out.width == 0 || out.height == 0 || out.width > max_dimension || out.height > max_dimension) return false;

  std::size_t p = header_size;
  if (b[10] & 0x80u) {
    const std::size_t table = color_table_size(b[10]);
    if (b.size() - header_size < table) return false;
    p += table;
    if (p >= b.size()) return false;
  }

  // Counted wider than the stored count, so a file with one image more than
  // a u16 holds still trips the limit instead of wrapping to zero.
  std::uint32_t frames = 0;
  while (p < b.size()) {
    switch (b[p]) {
      case extension_introducer: {
        if (p + 2 >= b.size()) return false;
        const auto next = skip_sub_blocks(b, p + 2);
        if (!next) return false;
        p = *next;
        break;
      }
      case image_separator: {
        if (b.size() - p < descriptor_size) return false;
        const std::uint32_t left = u16_at(b, p + 1);
        const std::uint32_t top = u16_at(b, p + 3);
        const std::uint32_t width = u16_at(b, p + 5);
        const std::uint32_t height = u16_at(b, p + 7);
        if (width == 0 || height == 0 || left + width > out.width || top + height > out.height) return false;
        const std::uint8_t flags = b[p + 9];
        p += descriptor_size;
        if (flags & 0x80u) {
          const std::size_t table = color_table_size(flags);
          if (table > b.size() - p) return false;
          p += table;
        }
        // The LZW minimum code size, then the image data sub-blocks.
        if (p + 1 >= b.size() || b[p] == 0) return false;
        const auto next = skip_sub_blocks(b, p + 1);
        if (!next) return false;
        p = *next;
        ++frames;
        out.frames = static_cast<std::uint16_t>(std::min<std::uint32_t>(frames, 0xFFFF));
        if (frames > max_frames) return false;
        break;
      }
      case trailer:
        out.animated = frames > 1;
        return frames >= 1;
      default:
        return false;
    }
  }
  out.animated = frames > 1;
  return false;
}

}  // namespace tessaline::core
