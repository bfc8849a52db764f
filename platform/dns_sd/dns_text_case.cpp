/*
 * Folds ASCII letters by a fixed rule that no locale can change, and builds lowering, equality and
 * the suffix test on it.
 */
#include "platform/dns_sd/dns_text_case.h"

#include <algorithm>

namespace tessaline::platform {

char dns_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string dns_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), dns_lower);
  return out;
}

bool dns_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal takes the length of the first range for both.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return dns_lower(x) == dns_lower(y); });
}

bool dns_ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The size test keeps the substr offset from wrapping; an empty suffix matches every text.
  return text.size() >= suffix.size() && dns_equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace tessaline::platform
