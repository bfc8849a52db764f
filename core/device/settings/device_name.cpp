/*
 * Checks a device name and turns a name into a slug, two jobs that don't depend on each other. The
 * check is strict and rejects malformed UTF-8. The slug takes any bytes: it decodes leniently,
 * folds each code point to ASCII where it can and treats the rest as word breaks. A valid name can
 * therefore still give an empty slug, for instance one written wholly in Chinese characters.
 */
#include "core/device/settings/device_name.h"

#include <cstddef>
#include <cstdint>

#include "core/device/settings/settings_field_checks.h"
#include "core/text/ascii_text.h"
#include "core/text/utf8_text.h"

namespace tessaline::core {
namespace {

// Sixteen characters of four bytes each, the longest UTF-8 form, just fit.
constexpr std::size_t max_name_bytes = 64;
constexpr std::size_t max_name_characters = 16;

bool continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The length is never 0, which is what keeps the slug loop moving forward.
struct CodePoint {
  std::uint32_t value = 0;
  std::size_t length = 1;
};

// Lenient: continuation bytes are masked, not checked, since the slug only
// keeps letters and digits and drops everything else anyway. A stray byte
// reads as U+0000, which separates words like any other non-letter.
CodePoint decode_lenient(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
    value = lead & 0x07u;
  }
  // A stray continuation byte, a lead above 0xF7 or a sequence cut off by the end of the text uses
  // up one byte only, so decoding resumes at the next byte and never reads past the end.
  if (length == 0 || text.size() - at < length) return {0, 1};
  // Each continuation byte adds six bits: C5 81 gives 0x05 shifted left by six, plus 0x01, which
  // is 0x141 and folds to "l".
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  return {value, length};
}

bool in(std::uint32_t cp, std::uint32_t first, std::uint32_t last) { return cp >= first && cp <= last; }

// The base letters of the Latin letters with diacritics a name may hold;
// null for anything else.
const char* folded_letter(std::uint32_t cp) {
  // Both letter cases are listed here because the slug lower-cases ASCII only. Code points left
  // out of the ranges, such as 0xC6 or the multiplication sign 0xD7, separate words.
  if (in(cp, 0xC0, 0xC5) || in(cp, 0xE0, 0xE5) || cp == 0x104 || cp == 0x105) return "a";
  if (cp == 0xC7 || cp == 0xE7 || cp == 0x106 || cp == 0x107) return "c";
  if (in(cp, 0xC8, 0xCB) || in(cp, 0xE8, 0xEB) || cp == 0x118 || cp == 0x119) return "e";
  if (in(cp, 0xCC, 0xCF) || in(cp, 0xEC, 0xEF)) return "i";
  if (cp == 0xD1 || cp == 0xF1 || cp == 0x143 || cp == 0x144) return "n";
  if (in(cp, 0xD2, 0xD6) || cp == 0xD8 || in(cp, 0xF2, 0xF6) || cp == 0xF8) return "o";
  if (in(cp, 0xD9, 0xDC) || in(cp, 0xF9, 0xFC)) return "u";
  if (cp == 0xDD || cp == 0xFD || cp == 0xFF) return "y";
  if (cp == 0xDF) return "ss";
  if (cp == 0x141 || cp == 0x142) return "l";
  if (cp == 0x152 || cp == 0x153) return "oe";
  if (cp == 0x15A || cp == 0x15B) return "s";
  if (in(cp, 0x179, 0x17C)) return "z";
  return nullptr;
}

}  // namespace

bool valid_device_name(std::string_view name) {
  if (name.empty()) return true;
  if (name.size() > max_name_bytes || name.front() == ' ' || name.back() == ' ') return false;
  if (!valid_utf8(name)) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // Counting only bytes that are not continuations counts code points, so a letter plus a
    // combining accent is two characters.
    if (continuation(byte)) continue;
    ++characters;
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F.
    if (byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return characters <= max_name_characters;
}

std::string device_name_slug(std::string_view name) {
  std::string slug;
  // The "-" is held back until another piece follows, so a run of separators gives one and a
  // trailing run gives none: "My  Box!" becomes "my-box".
  bool pending = false;
  const auto append = [&](std::string_view piece) {
    if (pending && !slug.empty()) slug.push_back('-');
    pending = false;
    slug.append(piece);
  };
  std::size_t at = 0;
  while (at < name.size()) {
    const CodePoint cp = decode_lenient(name, at);
    at += cp.length;
    if (cp.value < 0x80 && ascii_letter_or_digit(static_cast<char>(cp.value))) {
      const char lower = ascii_lower(static_cast<char>(cp.value));
      append(std::string_view(&lower, 1));
    } else if (const char* folded = folded_letter(cp.value)) {
      append(folded);
    } else if (!slug.empty()) {
      // Separators before the first kept letter are ignored, so the slug can't start with "-".
      pending = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace tessaline::core
