/*
 * Checks text sequence by sequence and cuts it between characters. valid_utf8 is the base:
 * printable_utf8 calls it after refusing control bytes, and valid_bambu_printer_name adds the
 * length limits. utf8_prefix stands apart and repairs nothing: valid text gives a valid prefix.
 */
#include "core/text/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace tessaline::core {

bool valid_utf8(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;  // continuation byte as lead, C0/C1 overlong leads, F5..FF
    }
    if (length > n - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Two-byte codes need no such test, as leads from C2 up already give 0x80 or more.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

bool printable_utf8(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of a multi-byte character are 0x80 or above, so this cannot hit part of one.
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return valid_utf8(text);
}

bool valid_bambu_printer_name(std::string_view text) {
  return !text.empty() && text.size() <= 48 && printable_utf8(text);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out: for 61 C3 A9 and max_bytes 2 it is A9, so end drops to
  // 1.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}

}  // namespace tessaline::core
