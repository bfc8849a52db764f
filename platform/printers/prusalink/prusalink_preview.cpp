/*
 * Decides whether a thumbnail reference may serve as a request path and whether a body is an
 * acceptable PNG. The reference loses the printer's origin, must match a fixed prefix, and is
 * decoded once so that dot segments hidden behind escapes show up; the caller still gets the
 * undecoded text. The body check reads the total size and the first 24 bytes, not the pixel data.
 * The two checks share no state.
 */
#include "platform/printers/prusalink/prusalink_preview.h"

#include <array>
#include <cstdint>

#include "core/text/hex_text.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t max_reference_bytes = 512;
// The 8-byte signature plus the whole header chunk (4 length, 4 type, 13 data, 4 checksum) makes
// 33, which also keeps the size reads at offsets 16 to 23 in bounds.
constexpr std::size_t min_png_bytes = 33;
constexpr std::size_t max_png_bytes = 524288;
constexpr std::uint32_t max_png_side = 512;

bool control_or_backslash(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == '\\'; }

// The reference decoded for checking only; empty when an escape is broken or
// decodes to a byte that would change what the path means.
std::optional<std::string> decoded(std::string_view reference) {
  std::string out;
  out.reserve(reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const auto raw = static_cast<unsigned char>(reference[i]);
    if (raw == ' ' || control_or_backslash(raw)) return std::nullopt;
    if (raw != '%') {
      out.push_back(static_cast<char>(raw));
      continue;
    }
    if (reference.size() - i < 3) return std::nullopt;  // "%" needs two digits after it
    const int high = core::hex_digit_value(reference[i + 1]);
    const int low = core::hex_digit_value(reference[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    // "%2F" would add a segment break that the raw text hides, and "%25" would leave an escape for
    // a second decoding: "%252e" becomes "%2e". An encoded space passes, though a raw one does
    // not.
    if (byte == '%' || byte == '/' || control_or_backslash(byte)) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::optional<std::string> prusalink_preview_target(std::string_view reference, std::string_view origin) {
  // The slash after the origin must be there, or an origin that is just the start of a longer host
  // name would be stripped too. The slash stays as the start of the path.
  if (!origin.empty() && reference.size() > origin.size() && reference.starts_with(origin) &&
      reference[origin.size()] == '/') {
    reference.remove_prefix(origin.size());
  }
  if (reference.empty() || reference.size() > max_reference_bytes) return std::nullopt;
  if (reference.find_first_of("\n\r#?\\") != std::string_view::npos) return std::nullopt;
  if (!reference.starts_with("/thumb/l/usb/") && !reference.starts_with("/thumb/s/usb/") &&
      !reference.starts_with("/api/thumbnails/")) {
    return std::nullopt;
  }
  const std::optional<std::string> path = decoded(reference);
  if (!path) return std::nullopt;
  const std::string_view text = *path;
  if (text.find("/../") != std::string_view::npos || text.find("/./") != std::string_view::npos ||
      text.find("//") != std::string_view::npos || text.ends_with("/..")) {
    return std::nullopt;
  }
  return std::string(reference);
}

bool prusalink_preview_png(std::string_view body) {
  static constexpr std::array<unsigned char, 16> head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                                         0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R'};
  if (body.size() < min_png_bytes || body.size() > max_png_bytes) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (static_cast<unsigned char>(body[i]) != head[i]) return false;
  }
  const std::uint32_t width = big_endian_u32(body, 16);
  const std::uint32_t height = big_endian_u32(body, 20);
  return width >= 1 && width <= max_png_side && height >= 1 && height <= max_png_side;
}

}  // namespace tessaline::platform
