#pragma once
// MD5 of a text as 32 lower-case hexadecimal digits: the HTTP Digest hashes
// and the Anycubic signatures are written this way.
#include <string>
#include <string_view>

namespace tessaline::core {

// Empty when the digest could not be computed. The digest bytes are wiped
// once written out: a Digest HA1 stands in for the password.
std::string md5_hex(std::string_view text);

}  // namespace tessaline::core
