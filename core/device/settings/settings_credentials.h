#pragma once
// Rules for the secrets a settings record holds: a copy safe to show or
// export, the credentials a printer's connection does not use, and whether
// two profiles reach the same printer as the same HTTP user.
#include "core/device/settings/device_settings.h"

namespace tessaline::core {

// The record with every secret emptied: Wi-Fi password, unified API token,
// MQTT password and each profile's API key, access code and HTTP password.
// User names, serials, identities and endpoints stay.
DeviceSettings redact_secrets(DeviceSettings settings);

// Empties the credential members the profile's protocol does not use.
void clear_irrelevant_printer_credentials(PrinterProfile& profile);

// Same non-zero id, protocol, endpoint, HTTP auth mode and user name (and
// serial for Formlabs). Secrets are not compared.
bool same_http_auth_context(const PrinterProfile& a, const PrinterProfile& b);

}  // namespace tessaline::core
