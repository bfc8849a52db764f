#pragma once
// Well-formed UTF-8 as RFC 3629 section 4 writes it, to hold the app's and
// the engine's own validator to. The RFC gives the forms as byte ranges:
//
//   UTF8-1 = 00-7F
//   UTF8-2 = C2-DF tail
//   UTF8-3 = E0 A0-BF tail / E1-EC tail tail / ED 80-9F tail / EE-EF tail tail
//   UTF8-4 = F0 90-BF tail tail / F1-F3 tail tail tail / F4 80-8F tail tail
//   tail   = 80-BF
//
// and that table is all this file knows: no code point is decoded, so the
// shortest form, the gap of the surrogates D800-DFFF and the end at U+10FFFF
// come from the second byte's range alone, and C0, C1 and F5-FF begin no row.
#include <cstddef>
#include <string_view>

namespace fuzz {

// One row of the RFC's table: the lead bytes it covers, the range of the
// byte after the lead, and how many bytes the form has in all. The bytes
// after the second are tails (80-BF).
struct Utf8Row {
  unsigned char lead_first;
  unsigned char lead_last;
  unsigned char second_first;
  unsigned char second_last;
  std::size_t bytes;
};

inline constexpr Utf8Row utf8_rows[] = {
    {0x00, 0x7F, 0x00, 0x00, 1},  // UTF8-1
    {0xC2, 0xDF, 0x80, 0xBF, 2},  // UTF8-2
    {0xE0, 0xE0, 0xA0, 0xBF, 3},  // UTF8-3: U+0800 up, nothing shorter
    {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3},  // up to U+D7FF: no surrogate
    {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4},  // UTF8-4: U+10000 up, nothing shorter
    {0xF1, 0xF3, 0x80, 0xBF, 4},
    {0xF4, 0xF4, 0x80, 0x8F, 4},  // up to U+10FFFF
};

inline bool utf8_in(unsigned char byte, unsigned char first, unsigned char last) {
  return byte >= first && byte <= last;
}

// The row whose lead range holds the byte; nothing for 80-C1 and F5-FF.
inline const Utf8Row* utf8_row_for(unsigned char lead) {
  for (const Utf8Row& row : utf8_rows) {
    if (utf8_in(lead, row.lead_first, row.lead_last)) return &row;
  }
  return nullptr;
}

// The text is a sequence of the table's forms, the last one whole.
inline bool utf8_reference_valid(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const Utf8Row* row = utf8_row_for(static_cast<unsigned char>(rest[0]));
    if (row == nullptr || rest.size() < row->bytes) return false;
    for (std::size_t k = 1; k < row->bytes; ++k) {
      const auto byte = static_cast<unsigned char>(rest[k]);
      const bool fits = k == 1 ? utf8_in(byte, row->second_first, row->second_last) : utf8_in(byte, 0x80, 0xBF);
      if (!fits) return false;
    }
    rest.remove_prefix(row->bytes);
  }
  return true;
}

// Well-formed by the table and without a C0 control byte (00-1F) or DEL
// (7F); C1 code points (C2 80 to C2 9F) pass, as they are not single bytes.
inline bool utf8_reference_printable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return utf8_reference_valid(text);
}

}  // namespace fuzz
