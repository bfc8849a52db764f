/*
 * Converts between bytes and Base64 text, encoding through OpenSSL and decoding with a table built
 * at compile time. The decoder works group by group and gives up at the first character or fill it
 * cannot accept, so a caller gets the whole result or none.
 */
#include "app/window/base64_text.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

namespace app {
namespace {

// The value of each alphabet character, 64 for "=", 255 for everything else.
constexpr std::array<unsigned char, 256> decoding_table() {
  std::array<unsigned char, 256> table{};
  for (unsigned char& value : table) value = 255;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  table[static_cast<unsigned char>('=')] = 64;
  return table;
}

constexpr std::array<unsigned char, 256> decoding = decoding_table();
constexpr unsigned char fill = 64;

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; the catalogue is far below that.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4 * 3)) return {};
  // Each started group of three bytes takes four characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  if (text.empty()) return text;
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return text;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    unsigned char v[4];
    for (std::size_t i = 0; i < 4; ++i) v[i] = decoding[static_cast<unsigned char>(text[group + i])];
    for (std::size_t i = 0; i < 4; ++i) {
      if (v[i] == 255) return std::nullopt;
      // The fill may only close the last group, in its last one or two places.
      if (v[i] == fill && (!last || i < 2)) return std::nullopt;
    }
    // Refuses "AB=C": the loop above judges each place by itself and lets a fill in the third
    // place pass.
    if (v[2] == fill && v[3] != fill) return std::nullopt;
    // Masking with 63 turns the fill's 64 into 0. "TQ==" gives 19, 16, 0 and 0, so bits is
    // 0x4D0000 and only the byte 0x4D, "M", is kept.
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | ((v[2] & 63u) << 6) | (v[3] & 63u);
    bytes.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (v[2] != fill) bytes.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (v[3] != fill) bytes.push_back(static_cast<char>(bits & 0xff));
  }
  return bytes;
}

}  // namespace app
