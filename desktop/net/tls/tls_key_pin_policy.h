#pragma once
// A peer policy for devices whose certificate no authority vouches for: the
// user pins the key instead. Only a peer certificate whose public key
// (SubjectPublicKeyInfo, DER) has the pinned SHA-256 digest is accepted,
// whatever issued it and whatever names it carries; certificates above it in
// the chain are not looked at. No name is checked and none is sent, as the
// device is reached by its address.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "desktop/net/tls/tls_peer_policy.h"

namespace desktop {

// 64 lower-case hexadecimal digits.
bool valid_key_pin(std::string_view pin);

// The SHA-256 digest of the certificate's SubjectPublicKeyInfo as 64
// lower-case hexadecimal digits; empty when it cannot be computed.
std::string key_pin_of(X509* certificate);

class TlsKeyPinPolicy final : public TlsPeerPolicy {
 public:
  // A pin that is not 64 lower-case hexadecimal digits fails every connection.
  explicit TlsKeyPinPolicy(std::string_view pin);
  ~TlsKeyPinPolicy() override;

  bool configure(SSL* ssl, const Endpoint& endpoint) override;
  // Above the peer's own certificate: accepted. The peer's own: accepted
  // exactly when its key matches the pin; then OpenSSL's complaints (no known
  // issuer, a name) no longer count.
  int verify(int preverified, X509_STORE_CTX* store) override;
  // A peer certificate that matches the pin and a verification without error.
  bool accept(const SSL* ssl) override;

 private:
  bool matches(X509* certificate) const;

  std::string pin_;
};

}  // namespace desktop
