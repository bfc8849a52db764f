#pragma once
// Which texts may name an Elegoo CC2 printer's MQTT endpoint, for a device
// that lets its user type one: a private IPv4 address or a local host name,
// optionally with the printer's port ":1883". Pure.
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// The host part of `text` when the text names a CC2 printer on the local
// network: a dotted quad in 10/8, 172.16/12, 192.168/16 or 169.254/16 (or
// 127/8 when `allow_loopback`), or a host name of valid labels that is either
// one label or ends in ".local". Nothing for anything a resolver could read
// as another address (hex or bare numbers, "localhost") or that carries a
// path, user or other port.
std::optional<std::string> elegoo_cc2_host(std::string_view text, bool allow_loopback);

// elegoo_cc2_host without loopback has a value.
bool elegoo_cc2_endpoint_valid(std::string_view text);

}  // namespace tessaline::platform
