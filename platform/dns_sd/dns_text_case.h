#pragma once
// Letter case as DNS and DNS-SD compare names, keys and types: ASCII A to Z
// fold to a to z; every other byte (UTF-8 included) stays as it is.
#include <string>
#include <string_view>

namespace tessaline::platform {

char dns_lower(char c);
std::string dns_lowered(std::string_view text);
bool dns_equal_ignoring_case(std::string_view a, std::string_view b);
bool dns_ends_with_ignoring_case(std::string_view text, std::string_view suffix);

}  // namespace tessaline::platform
