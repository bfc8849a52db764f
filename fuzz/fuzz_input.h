#pragma once
// How a target reads one fuzz input: as text, optionally cut into parts by a
// printable marker line, so that a target fed two replies (or a header and a
// body) keeps seed files that a person can read and edit.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr std::string_view part_marker = "\n--8<--\n";

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Exactly `count` parts: the text up to each marker, the last part taking the
// rest (markers included); parts the input does not reach are empty.
inline std::vector<std::string_view> input_parts(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts(count);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t at = text.find(part_marker);
    if (at == std::string_view::npos) {
      parts[i] = text;
      return parts;
    }
    parts[i] = text.substr(0, at);
    text.remove_prefix(at + part_marker.size());
  }
  if (count > 0) parts[count - 1] = text;
  return parts;
}

// The first byte as a selector, and the text after it.
struct Selected {
  std::uint8_t choice = 0;
  std::string_view rest;
};

inline Selected select_first(std::string_view text) {
  if (text.empty()) return {};
  return {static_cast<std::uint8_t>(text.front()), text.substr(1)};
}

}  // namespace fuzz
