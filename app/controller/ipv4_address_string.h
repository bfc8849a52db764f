#pragma once
#include <string_view>

namespace app::IPv4AddressString {

// Four dot-separated decimal parts of 0 to 255, each "0" or one to three
// digits without a leading zero; no sign, space or other character.
bool isCanonical(std::string_view text);

}  // namespace app::IPv4AddressString
