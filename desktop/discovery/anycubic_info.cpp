/*
 * Sends one "/info" request and parses the identity from its reply. A usable reply needs status
 * 200 and an unencoded body, since nothing here decompresses it.
 */
#include "desktop/discovery/anycubic_info.h"

#include "core/text/secure_wipe.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/net/local_peer.h"
#include "desktop/printers/anycubic/anycubic_info_request.h"
#include "platform/printers/anycubic/anycubic_discovery.h"

namespace desktop {

std::optional<tessaline::platform::PrinterDiscoveryIdentity> anycubic_info(
    const Endpoint& endpoint, tessaline::platform::AnycubicDiscoveryCandidate* candidate) {
  if (endpoint.port != anycubic_info_port || !local_peer(endpoint.address)) return std::nullopt;
  tessaline::platform::PrusaLinkHttpResponse response = request_anycubic_info(endpoint);
  std::optional<tessaline::platform::PrinterDiscoveryIdentity> identity;
  if (response.error == tessaline::platform::PrusaLinkError::None && response.http_status == 200 &&
      (response.content_encoding.empty() || response.content_encoding == "identity")) {
    identity = tessaline::platform::discovery_anycubic_identity(response.body, endpoint.address);
  }
  // Failed requests are recorded too, with the flag telling whether an identity was parsed. This
  // comes before the wipe because record_probe receives the whole response, body included.
  if (candidate != nullptr) tessaline::platform::record_probe(*candidate, response, identity.has_value());
  tessaline::core::wipe_string(response.body);
  return identity;
}

}  // namespace desktop
