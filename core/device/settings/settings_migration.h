#pragma once
// Brings a settings record stored by an older device version up to the
// current one, in place.
#include <cstdint>

#include "core/device/settings/device_settings.h"

namespace tessaline::core {

inline constexpr std::uint8_t current_settings_version = 24;

// False for a version from the future (record untouched) and for a record
// of version 10 or below holding a PrusaLink profile, whose credentials the
// user must enter again (record migrated up to that profile).
bool migrate_settings(std::uint8_t version, DeviceSettings& settings);

}  // namespace tessaline::core
