/*
 * Copies what discovery learned about a printer into a candidate, most of it field by field. Three
 * values are derived: the network identity, the display name and the credentials flag.
 */
#include "desktop/backend/discovery_candidate.h"

#include "core/model/printer_profile.h"
#include "desktop/lines/status_lines.h"
#include "platform/printers/families.h"

namespace desktop {

using tessaline::core::PrinterProfile;
using tessaline::platform::DiagnosticCandidate;

DiagnosticCandidate discovery_candidate(const Located& printer, std::uint32_t printer_id) {
  const tessaline::platform::PrinterDiscoveryIdentity& identity = printer.identity;
  DiagnosticCandidate candidate;
  // A reference into the candidate, so the writes below fill candidate.profile directly.
  PrinterProfile& profile = candidate.profile;
  profile.id = printer_id;
  profile.protocol = identity.protocol;
  profile.endpoint = printer.endpoint.origin();
  profile.serial = identity.serial;
  // Stored only when it differs from the serial; if both are "A1", the profile field keeps its
  // default.
  if (printer.network_identity != identity.serial) profile.network_identity = printer.network_identity;
  profile.model = identity.model;
  profile.manufacturer = identity.brand;
  // A printer that reported no model is shown under its protocol's name, while profile.model stays
  // empty.
  profile.display_name = identity.model.empty() ? protocol_name(identity.protocol) : identity.model;
  // Some families cannot be observed without something the user supplies,
  // whatever the lane that found them said.
  candidate.needs_credentials = printer.credentials_hint ||
                                tessaline::platform::printer_family(identity.protocol).needs_credentials;
  candidate.model_id = identity.model_id;
  candidate.firmware_version = identity.firmware_version;
  candidate.control_mode = identity.control_mode;
  candidate.evidence = identity.evidence;
  candidate.advertised_model = identity.advertised_model;
  candidate.supported = identity.supported;
  candidate.eligible = identity.eligible;
  return candidate;
}

}  // namespace desktop
