#include "desktop/net/tls/tls_anchor_policy.h"

#include <utility>

namespace desktop {

TlsAnchorPolicy::TlsAnchorPolicy(TlsTrustStore anchors, std::string host)
    : anchors_(std::move(anchors)), host_(std::move(host)) {}

bool TlsAnchorPolicy::configure(SSL* ssl, const Endpoint&) {
  if (!anchors_ || SSL_set1_verify_cert_store(ssl, anchors_.get()) != 1) return false;
  // The store allows partial chains; the connection's own parameters are
  // set as well, as they are what the verification reads first.
  if (X509_VERIFY_PARAM_set_flags(SSL_get0_param(ssl), X509_V_FLAG_PARTIAL_CHAIN) != 1) return false;
  if (host_.empty()) return true;
  return SSL_set1_host(ssl, host_.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host_.c_str()) == 1;
}

}  // namespace desktop
