/*
 * Decodes UTF-8 by hand to accept only printable, well-formed text, and uses that check on strings
 * taken from cJSON nodes. A failed lookup yields null, which the text reader turns into an empty
 * string.
 */
#include "platform/json_read.h"

#include <cstdint>
#include <cstring>

namespace tessaline::platform {

bool valid_text(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x20 || lead == 0x7F) return false;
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
    // Compared with the bytes left, so a sequence cut off by the end is refused before the loop
    // reads past it.
    if (length > n - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // E0 80 80 decodes to 0, an overlong form; ED A0 80 decodes to 0xD800, a surrogate.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    // F4 90 80 80 decodes to 0x110000, one past the last code point, although F4 is an allowed
    // lead.
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

const cJSON* member(const cJSON* node, std::string_view name) {
  if (!cJSON_IsObject(node)) return nullptr;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && std::string_view(child->string) == name) return child;
  }
  return nullptr;
}

std::string text(const cJSON* node, std::size_t max_bytes) {
  // Missing, refused and truly empty strings all look the same to the caller.
  if (!cJSON_IsString(node) || node->valuestring == nullptr) return {};
  const std::string_view value(node->valuestring, std::strlen(node->valuestring));
  if (value.size() > max_bytes || !valid_text(value)) return {};
  return std::string(value);
}

}  // namespace tessaline::platform
