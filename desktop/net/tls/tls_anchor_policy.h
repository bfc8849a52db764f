#pragma once
// The usual peer policy: the peer's chain must end at one of the store's
// anchors (any of them, partial chains allowed), and when a host name is
// given the peer's certificate must carry it (as a DNS name, else as its
// common name) and it is sent as the server name.
#include <string>

#include "desktop/net/tls/tls_peer_policy.h"
#include "desktop/net/tls/tls_trust_store.h"

namespace desktop {

class TlsAnchorPolicy : public TlsPeerPolicy {
 public:
  // A null store fails every connection; an empty host checks no name and
  // sends no server name.
  TlsAnchorPolicy(TlsTrustStore anchors, std::string host);

  bool configure(SSL* ssl, const Endpoint& endpoint) override;

 protected:
  X509_STORE* anchors() const { return anchors_.get(); }

 private:
  TlsTrustStore anchors_;
  std::string host_;
};

}  // namespace desktop
