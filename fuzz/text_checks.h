#pragma once
// The rules for texts that come from a printer or the user: what a parser
// hands on, and what may stand in a header line.
#include <cstddef>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_reference.h"

namespace fuzz {

// No byte below 0x20 and no 0x7F, so the text cannot end or split a header
// line; bytes from 0x80 are not judged.
inline bool no_control_bytes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Within its byte limit, well-formed UTF-8, no control byte.
inline void check_text(std::string_view text, std::size_t max_bytes) {
  FUZZ_CHECK(text.size() <= max_bytes);
  FUZZ_CHECK(utf8_reference_printable(text));
}

}  // namespace fuzz
