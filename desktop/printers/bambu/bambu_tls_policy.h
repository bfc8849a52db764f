#pragma once
// How the engine trusts a Bambu printer: its certificate must chain to the
// anchors the executable was built with (partial chains allowed), and a
// session also wants the printer's serial as the certificate's name and
// sends it as the server name, on the MQTT port and the camera port alike.
#include <memory>
#include <string>

#include "desktop/net/tls/tls_peer_policy.h"
#include "desktop/net/tls/tls_trust_store.h"

namespace desktop {

// The anchors of bambu_anchor_set, parsed once for the process and shared
// by every connection and thread; null when they do not parse or a text
// holds another number of certificates than it should (then every Bambu
// connection fails).
TlsTrustStore bambu_trust_store();

// A session's policy: the anchors, and the printer's serial as its name.
std::shared_ptr<TlsPeerPolicy> bambu_serial_policy(const std::string& serial);

// The same rules over other anchors (a null store trusts nothing), so that
// they can be seen at work on certificates whose keys are at hand.
std::shared_ptr<TlsPeerPolicy> bambu_serial_policy(const std::string& serial, TlsTrustStore anchors);

}  // namespace desktop
