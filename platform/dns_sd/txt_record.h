#pragma once
// The value of one key of a DNS-SD TXT record: a run of length-prefixed
// strings "key=value" (RFC 6763 section 6). Keys match without regard to
// ASCII case and the first string with a key wins; a string without "=" is
// a key with no value, and one that begins with "=" has no key at all.
#include <optional>
#include <string_view>

namespace tessaline::platform {

// The value of `key` in `txt` (its bytes point into `txt`). Nothing when the
// key is absent or has no value; an empty value for "key=". A string whose
// length runs past the record ends it: the strings before it still count.
std::optional<std::string_view> txt_value(std::string_view txt, std::string_view key);

}  // namespace tessaline::platform
