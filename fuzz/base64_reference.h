#pragma once
// Standard Base64 (RFC 4648 section 4) written out bit by bit, to hold the
// app's own encoder and strict decoder to: the alphabet, four-character
// groups, at most two "=" that close the last group and nothing else.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline int base64_value(char c) {
  const std::size_t at = base64_alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The bytes of a strict Base64 text; nothing for any other text. Bits left
// over in the last character before the fill are dropped, whatever they
// are (RFC 4648 lets a decoder take them).
inline std::optional<std::string> base64_reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  const std::string_view data = text.substr(0, text.size() - fill);
  std::string bytes;
  unsigned buffer = 0;
  unsigned bits = 0;
  for (const char c : data) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
    buffer &= (1u << bits) - 1;
  }
  return bytes;
}

// The canonical text of bytes: fill bits zero, "=" to a whole group.
inline std::string base64_reference_encode(std::string_view bytes) {
  std::string text;
  unsigned buffer = 0;
  unsigned bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(base64_alphabet[(buffer >> bits) & 63]);
    }
    buffer &= (1u << bits) - 1;
  }
  if (bits > 0) text.push_back(base64_alphabet[(buffer << (6 - bits)) & 63]);
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

}  // namespace fuzz
