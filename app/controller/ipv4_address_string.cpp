/*
 * Accepts an address exactly when the core parser can read it.
 */
#include "app/controller/ipv4_address_string.h"

#include "core/text/host_text.h"

namespace app::IPv4AddressString {

bool isCanonical(std::string_view text) { return tessaline::core::parse_dotted_quad(text).has_value(); }

}  // namespace app::IPv4AddressString
