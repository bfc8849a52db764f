#pragma once
// The two value writers of the device's web documents. Both append to the
// caller's string; neither builds a JSON tree.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::core::web_detail {

// The text cut to at most limit bytes, never inside a UTF-8 sequence, as a
// JSON string: quotation marks and backslashes escaped, control bytes as
// \u00XX, every other byte copied as it is.
void string(std::string& out, std::string_view text, std::size_t limit);

// true or false, or null when not known.
void boolean(std::string& out, bool known, bool value);

// Three decimals, or null when not known or not finite. The same bytes in
// every process locale: the page's JSON reader takes only a decimal point.
void number(std::string& out, bool known, float value);

}  // namespace tessaline::core::web_detail
