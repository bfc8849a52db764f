#pragma once
// The small replies of an Elegoo CC2 printer's MQTT interface that are checked
// rather than reduced, and the size limit of each kind of CC2 message that
// passes the bounded JSON gate (bounded_json::parse). Pure.
#include <cstddef>
#include <string_view>

namespace tessaline::platform {

inline constexpr std::size_t elegoo_cc2_discovery_limit = 4096;
inline constexpr std::size_t elegoo_cc2_registration_limit = 2048;
inline constexpr std::size_t elegoo_cc2_pong_limit = 256;
inline constexpr std::size_t elegoo_cc2_payload_limit = 32768;

// The printer's MQTT broker takes this user name, with the access code as
// the password.
inline constexpr std::string_view elegoo_cc2_mqtt_user = "elegoo";
// A printer that reports no access code (token status 0) still has one: its
// firmware's default, which its broker insists on.
inline constexpr std::string_view elegoo_cc2_default_access_code = "123456";

// The registration reply accepts exactly our client id: its "client_id"
// equals `client_id` and its "error" is "ok". `too_many_clients` tells
// whether the printer refused because its client slots are full.
bool elegoo_cc2_registration_accepted(std::string_view payload, std::string_view client_id,
                                      bool& too_many_clients);

// The printer's answer to a PING: "type" is "PONG".
bool elegoo_cc2_pong(std::string_view payload);

}  // namespace tessaline::platform
