#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks) for what
// crosses between the app and its page: the string catalogue going in, the
// report archive coming out.
#include <optional>
#include <string>
#include <string_view>

namespace app {

std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text that uses only the standard alphabet, is a
// whole number of four-character groups and has its "=" fill (at most two)
// only at the very end. Nothing for any other text: white space, line
// breaks, the URL-safe alphabet or a missing fill are refused, not skipped.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace app
