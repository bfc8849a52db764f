#pragma once
// The check every credential text of the HTTP clients and the credential
// prompts passes before it is stored or sent.
#include <cstddef>
#include <string_view>

namespace tessaline::platform {

// 1 to max_bytes bytes without a control byte (below 0x20, or 0x7F), so a
// credential can never break a header line. Bytes from 0x80 pass unchecked.
bool prusalink_credential_valid(std::string_view text, std::size_t max_bytes);

}  // namespace tessaline::platform
