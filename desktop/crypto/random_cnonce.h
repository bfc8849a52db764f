#pragma once
// Fresh random identifiers: the Digest client nonce and the random ids of the
// printer sessions.
#include <string>

namespace desktop {

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string random_cnonce();

}  // namespace desktop
