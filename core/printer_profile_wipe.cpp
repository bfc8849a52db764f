/*
 * Passes each of the profile's four credential strings to wipe_string, changing the caller's own
 * object.
 */
#include "core/printer_profile_wipe.h"

#include "core/secure_wipe.h"

namespace tessaline::core {

void wipe_profile_credentials(PrinterProfile& profile) {
  wipe_string(profile.api_key);
  wipe_string(profile.access_code);
  wipe_string(profile.http_username);
  wipe_string(profile.http_password);
}

}  // namespace tessaline::core
