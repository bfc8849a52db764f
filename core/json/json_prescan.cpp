/*
 * Walks the text once, without allocating or recursing, and refuses it as soon as a limit is
 * broken. Outside strings it counts depth and structural tokens; inside strings brackets and
 * commas are plain text. In strict mode it also checks numbers and string bytes. Other lexemes,
 * such as misspelled literals, pass through, so a true result does not mean valid JSON.
 */
#include "core/json/json_prescan.h"

#include "core/text/ascii_text.h"

namespace tessaline::core {
namespace {

// Scans one number from `pos` by the JSON grammar; on success `pos` is left on
// the byte after it, which must be a separator or the end.
bool scan_number(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  std::size_t i = pos;
  if (text[i] == '-' && ++i == n) return false;
  if (!ascii_digit(text[i])) return false;
  // A leading zero must stand alone: for 01 the scan stops at the 1, which is no separator, and
  // the number is refused below.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < n && ascii_digit(text[i])) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i == n || !ascii_digit(text[i])) return false;
    while (i < n && ascii_digit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n || !ascii_digit(text[i])) return false;
    while (i < n && ascii_digit(text[i])) ++i;
  }
  if (i < n) {
    switch (text[i]) {
      case ',': case ']': case '}': case ' ': case '\t': case '\r': case '\n':
        break;
      default:
        return false;
    }
  }
  pos = i;
  return true;
}

}  // namespace

bool json_prescan(std::string_view text, std::uint32_t max_depth, std::size_t max_tokens,
                  JsonLexemes lexemes) {
  const bool strict = lexemes == JsonLexemes::strict;
  const std::size_t n = text.size();
  std::uint32_t depth = 0;
  std::size_t tokens = 0;
  bool in_string = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        if (i + 1 == n) return false;
        if (strict && text.substr(i, 6) == "\\u0000") return false;
        ++i;  // the escaped byte is skipped unchecked
      } else if (strict && static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        // Counts before comparing, so a max_depth of 2 admits [[ and refuses the third bracket.
        if (++depth > max_depth) return false;
        ++tokens;
        break;
      case '}':
      case ']':
        if (depth == 0) return false;
        --depth;
        break;
      case ':':
      case ',':
        ++tokens;
        break;
      default:
        if (strict && (c == '-' || ascii_digit(c))) {
          if (!scan_number(text, i)) return false;
          // scan_number already left i on the byte after the number; the increment at the loop's
          // end would skip that separator.
          continue;
        }
        break;
    }
    if (max_tokens != 0 && tokens > max_tokens) return false;
    ++i;
  }
  return depth == 0 && !in_string;
}

}  // namespace tessaline::core
