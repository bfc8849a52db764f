#pragma once
// Who a Bambu printer is, by its TLS certificate alone: printers carry their
// 15-character serial as the certificate's one common name, and the serial's
// first characters name the model. Discovery learns a printer this way from
// the handshake on port 8883, before it knows any access code.
#include <openssl/x509.h>

#include <optional>

#include "platform/discovery/discovery_identity.h"

namespace tessaline::platform {

// The identity of a printer whose `leaf` certificate is no CA, has exactly
// one common name of 15 bytes that names a known model as a serial, and
// verifies against `anchors` (partial chains allowed, `untrusted` the chain
// the peer sent, which may be null) for that name. Nothing otherwise.
// Thread-safe for a store that several threads share.
std::optional<PrinterDiscoveryIdentity> bambu_certificate_identity(X509* leaf, X509_STORE* anchors,
                                                                    STACK_OF(X509) * untrusted);

}  // namespace tessaline::platform
