/*
 * Appends single JSON values to a string the caller is building. Keys, commas and brackets are the
 * caller's to write, and what the string already holds is left alone.
 */
#include "core/device/documents/web_detail_text.h"

#include <charconv>
#include <cmath>

#include "core/text/utf8_text.h"

namespace tessaline::core::web_detail {

void string(std::string& out, std::string_view text, std::size_t limit) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : utf8_prefix(text, limit)) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 is negative and would pass
    // the control-byte test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void boolean(std::string& out, bool known, bool value) {
  out.append(!known ? "null" : value ? "true" : "false");
}

void number(std::string& out, bool known, float value) {
  if (!known || !std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The largest float has 39 integer digits; with sign, point and three
  // decimals every finite value fits whole.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 3);
  // to_chars writes no terminating NUL, so result.ptr marks the end; 21.5 gives 21.500.
  out.append(buffer, result.ptr);
}

}  // namespace tessaline::core::web_detail
