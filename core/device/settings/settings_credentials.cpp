/*
 * Removes secrets from settings and compares the HTTP identity of two profiles. Redaction covers
 * the whole record whatever the protocols are; the clearing of unused credentials works on one
 * profile, in place, and depends on its protocol and HTTP auth mode.
 */
#include "core/device/settings/settings_credentials.h"

#include "core/text/secure_wipe.h"

namespace tessaline::core {
namespace {

constexpr std::uint8_t digest_auth = 1;

}  // namespace

// The record is taken by value, so a caller that passes its own by copy keeps its secrets.
DeviceSettings redact_secrets(DeviceSettings settings) {
  // Wiped rather than cleared, so the copy handed out carries no secret
  // bytes in its buffers either.
  wipe_string(settings.wifi_password);
  wipe_string(settings.unified_api_token);
  wipe_string(settings.mqtt.password);
  for (PrinterProfile& p : settings.profiles) {
    wipe_string(p.api_key);
    wipe_string(p.access_code);
    wipe_string(p.http_password);
  }
  return settings;
}

void clear_irrelevant_printer_credentials(PrinterProfile& p) {
  switch (p.protocol) {
    case PrinterProtocol::prusalink:
      wipe_string(p.serial);
      wipe_string(p.access_code);
      // One kind of credential survives: digest mode keeps user name and password, any other mode
      // keeps the API key.
      if (p.http_auth_mode == digest_auth) {
        wipe_string(p.api_key);
      } else {
        wipe_string(p.http_username);
        wipe_string(p.http_password);
      }
      return;
    // The serial, HTTP user name and password stay.
    case PrinterProtocol::formlabs:
      wipe_string(p.api_key);
      wipe_string(p.access_code);
      wipe_string(p.network_identity);
      p.http_auth_mode = 0;
      return;
    default:
      p.http_auth_mode = 0;
      wipe_string(p.http_username);
      wipe_string(p.http_password);
      // For the remaining protocols printer_supports decides field by field; HTTP logins are
      // dropped in any case.
      if (!printer_supports(p.protocol, api_key)) wipe_string(p.api_key);
      if (!printer_supports(p.protocol, serial_number)) wipe_string(p.serial);
      if (!printer_supports(p.protocol, access_code)) wipe_string(p.access_code);
      return;
  }
}

bool same_http_auth_context(const PrinterProfile& a, const PrinterProfile& b) {
  // Id 0 means no profile, so two such records never match, even when all else is equal.
  return a.id != 0 && a.id == b.id && a.protocol == b.protocol && a.endpoint == b.endpoint &&
         a.http_auth_mode == b.http_auth_mode && a.http_username == b.http_username &&
         (a.protocol != PrinterProtocol::formlabs || a.serial == b.serial);
}

}  // namespace tessaline::core
