/*
 * Empties a profile's four credential strings in place through wipe_string; its other fields stay
 * as they were.
 */
#include "core/model/printer_profile.h"

#include "core/text/secure_wipe.h"

namespace tessaline::core {

void wipe_credentials(PrinterProfile& profile) {
  wipe_string(profile.api_key);
  wipe_string(profile.access_code);
  wipe_string(profile.http_username);
  wipe_string(profile.http_password);
}

}  // namespace tessaline::core
