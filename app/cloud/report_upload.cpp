/*
 * Builds a multipart/form-data request body in memory. One function draws a random UUID to
 * separate the parts, the other joins that separator, a file name and the archive bytes into one
 * string; neither checks that the separator is absent from the archive.
 */
#include "app/cloud/report_upload.h"

#include <openssl/rand.h>

#include <array>
#include <initializer_list>

namespace app {

std::string random_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  // Fixes the high nibble and keeps the low one: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Fixes the top two bits, so 0xFF becomes 0xBF and this group starts with 8, 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

std::string upload_body(std::string_view boundary, std::string_view filename, std::string_view zip) {
  const std::initializer_list<std::string_view> pieces = {
      "--", boundary, "\r\nContent-Disposition: form-data; name=\"consent\"\r\n\r\n1\r\n",
      "--", boundary, "\r\nContent-Disposition: form-data; name=\"report\"; filename=\"", filename,
      "\"\r\nContent-Type: application/zip\r\n\r\n", zip,
      "\r\n--", boundary, "--\r\n"};
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string body;
  body.reserve(size);  // the archive may be 128 MiB: copied once
  for (const std::string_view piece : pieces) body += piece;
  return body;
}

}  // namespace app
