#pragma once
// Clearing the secrets a printer profile carries once they have been used.
#include "core/printer_profile.h"

namespace tessaline::core {

// Zeroes and empties the API key, access code and HTTP user name and
// password (for Anycubic also the device id and key pin kept there).
void wipe_profile_credentials(PrinterProfile& profile);

}  // namespace tessaline::core
