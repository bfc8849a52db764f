#pragma once
// Checks of single settings fields that the validation and credential rules
// share. Pure, "C" character classes only.
#include <string_view>

#include "core/device/settings/device_settings.h"

namespace tessaline::core {

// The local unified API token: this prefix, then 64 lower-case hex digits.
inline constexpr std::string_view unified_api_token_prefix = "qv_";

// "soft", "scifi", "clean", "modern", "arcade" or "oldschool".
bool supported_audio_preset(std::string_view preset);
bool valid_unified_api_token(std::string_view token);
// Bounded texts without NUL, a bare local broker host (no port, path or user
// part) unless disabled with no host, and an optional PEM certificate.
bool valid_mqtt_settings(const MqttSettings& mqtt);
// A Moonraker printer's network identity: 32 hex digits, "mr:" or "mp:" and
// 32 hex digits, or "mh:" and 1 to 8 strictly ascending 32-digit ids.
bool valid_moonraker_identity(std::string_view identity);

// Lower-case hex digits only, 0-9 and a-f.
bool lower_hex(std::string_view text);
// A byte below 0x20 or 0x7F.
bool has_control_byte(std::string_view text);

}  // namespace tessaline::core
