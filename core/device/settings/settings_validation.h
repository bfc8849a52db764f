#pragma once
// The checks a whole settings record passes before the device accepts it.
#include <string_view>
#include <vector>

#include "core/device/settings/device_settings.h"

namespace tessaline::core {

// The only service a Formlabs profile may name: printers of that family are
// reached through their maker's cloud API, not on the local network.
inline constexpr std::string_view formlabs_api_base_address = "https://api.formlabs.com";

// Every problem of the record, in rule order; empty when it is valid. Never
// stops at the first problem and never changes the record.
std::vector<ValidationIssue> validate(const DeviceSettings& settings);

}  // namespace tessaline::core
