#pragma once
// Case folding for the ASCII texts of the cloud rules (schemes, host names,
// hexadecimal digests); other bytes are left as they are.
#include <string>
#include <string_view>

namespace app {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace app
