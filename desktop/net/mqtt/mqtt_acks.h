#pragma once
// The two acknowledgements every MQTT session waits for before it may speak:
// CONNACK and SUBACK, read exactly as MQTT 3.1.1 shapes them for a clean
// session and QoS 0 subscriptions. Pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace desktop {

// CONNACK return codes that mean the broker refused our login.
inline constexpr std::uint8_t mqtt_connack_accepted = 0;
inline constexpr std::uint8_t mqtt_connack_bad_credentials = 4;
inline constexpr std::uint8_t mqtt_connack_not_authorized = 5;

// The return code of a CONNACK of exactly 4 bytes: remaining length 2 and
// acknowledge flags 0 (a clean session resumes nothing). Nothing for any
// other packet.
std::optional<std::uint8_t> mqtt_connack_code(std::string_view packet);

// How the broker answered our CONNECT, as every MQTT session acts on it.
enum class MqttConnack : std::uint8_t {
  accepted,       // return code 0
  login_refused,  // 4 (bad user name or password) or 5 (not authorised): the session traces an authorization failure
  refused,        // any other code, or a packet that is no CONNACK as mqtt_connack_code reads it
};

MqttConnack mqtt_connack_outcome(std::string_view packet);

// True for a SUBACK of exactly the size `count` filters give (at most 125),
// carrying `id`, that grants QoS 0 to every filter; false for anything else,
// a refusal (0x80) or a higher QoS included.
bool mqtt_suback_grants_qos0(std::string_view packet, std::uint16_t id, std::size_t count);

}  // namespace desktop
