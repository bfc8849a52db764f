/*
 * Supplies the verdicts a policy inherits when it overrides configure alone, leaving trust to
 * OpenSSL.
 */
#include "desktop/net/tls/tls_peer_policy.h"

namespace desktop {

int TlsPeerPolicy::verify(int preverified, X509_STORE_CTX*) { return preverified; }

bool TlsPeerPolicy::accept(const SSL* ssl) {
  return SSL_get0_peer_certificate(ssl) != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
}

}  // namespace desktop
