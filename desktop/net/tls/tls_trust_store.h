#pragma once
// Trust anchors for a TLS peer policy: PEM texts parsed into one OpenSSL
// certificate store that several connections (and threads) may share. Any
// certificate of the store may end a chain (partial chains): an intermediate
// given as an anchor vouches for what it issued even when the peer does not
// send the certificates above it.
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace desktop {

// One PEM text and the number of certificates it must hold.
struct TlsAnchorText {
  std::string_view pem;
  std::size_t certificates = 0;
};

using TlsTrustStore = std::shared_ptr<X509_STORE>;

// A store with every certificate of every text and partial chains allowed.
// Null when a text does not parse, holds another number of certificates
// than it should, or the store cannot be made: a bundle that lost or gained
// a certificate is a build fault, never a smaller trust.
TlsTrustStore make_tls_trust_store(std::span<const TlsAnchorText> texts);

}  // namespace desktop
