#pragma once
// The normalised origin of an HTTP printer's base address: scheme, a host that
// can only lie on the local network, and a port only when it differs from the
// scheme's default. Every request URL of the HTTP clients is this origin plus
// an absolute path, so these rules bound where the clients can send requests.
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// Empty when the address is refused. `allow_loopback` admits 127/8 and
// "localhost"; the engine always passes false.
std::optional<std::string> prusalink_origin(std::string_view base, bool allow_loopback);

}  // namespace tessaline::platform
