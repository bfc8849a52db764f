#pragma once
// UTF-8 well-formedness (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
#include <string_view>

namespace desktop {

bool valid_utf8(std::string_view text);

}  // namespace desktop
