/*
 * Walks the length-prefixed strings of a TXT record from the front until one has the wanted key,
 * and returns a view of the bytes behind its equals sign.
 */
#include "platform/dns_sd/txt_record.h"

#include <cstddef>
#include <cstdint>

#include "core/text/ascii_text.h"


namespace tessaline::platform {
std::optional<std::string_view> txt_value(std::string_view txt, std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::size_t at = 0;
  while (at < txt.size()) {
    const std::size_t length = static_cast<std::uint8_t>(txt[at]);
    if (length > txt.size() - at - 1) return std::nullopt;
    const std::string_view entry = txt.substr(at + 1, length);
    at += 1 + length;
    // The first equals sign splits the entry, so "a=b=c" has the key a and the value b=c.
    const std::size_t equals = entry.find('=');
    const std::string_view entry_key = entry.substr(0, equals);
    // An empty string, or one without a key, is skipped.
    if (entry_key.empty() || !core::ascii_equal_ignoring_case(entry_key, key)) continue;
    if (equals == std::string_view::npos) return std::nullopt;
    return entry.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace tessaline::platform
