#pragma once
// MD5 for HTTP Digest authentication, handed to the PrusaLink client as its
// digest hook.
#include <string>
#include <string_view>

namespace desktop {

// MD5 of the bytes as 32 lower-case hexadecimal digits; empty when the digest
// could not be computed.
std::string digest_md5(std::string_view text);

}  // namespace desktop
