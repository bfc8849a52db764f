#pragma once
// How a TLS stream decides whether to trust the peer it connected to. The
// stream itself only speaks TLS (TLS 1.2 at least, peer verification always
// requested); which certificates count, which name the peer must carry and
// what a verified peer must prove afterwards are the policy's, so that each
// printer family brings its own rules to the same stream: trust anchors and an
// expected name for some, a pinned key for others.
//
// A policy sees OpenSSL's own objects: it is the one place where a family's
// trust rules meet the TLS library. Every call runs on the thread that uses
// the stream; a policy given to several streams at once must be safe for that.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "desktop/net/endpoint.h"

namespace desktop {

class TlsPeerPolicy {
 public:
  TlsPeerPolicy() = default;
  virtual ~TlsPeerPolicy() = default;
  TlsPeerPolicy(const TlsPeerPolicy&) = delete;
  TlsPeerPolicy& operator=(const TlsPeerPolicy&) = delete;

  // Once per connection, before the handshake, with the connection's
  // endpoint: the trust store (SSL_set1_verify_cert_store), the name the
  // peer must carry (SSL_set1_host), the server name to send
  // (SSL_set_tlsext_host_name). The stream has already asked for peer
  // verification with this policy's `verify` as the callback and holds no
  // trust anchors of its own: a policy that sets none trusts no chain.
  // False fails the connection before anything is sent.
  virtual bool configure(SSL* ssl, const Endpoint& endpoint) = 0;

  // OpenSSL's verification callback, once per certificate of the chain it
  // built, from the anchor end down to the peer's own certificate (depth
  // 0); `preverified` is OpenSSL's verdict on it. 1 accepts, 0 fails the
  // handshake. A policy that accepts what OpenSSL refused sets the store's
  // error back to X509_V_OK (X509_STORE_CTX_set_error), or the handshake
  // still reads as unverified. The default keeps OpenSSL's verdict.
  virtual int verify(int preverified, X509_STORE_CTX* store);

  // Once the handshake has completed: whether the connection may carry data.
  // The default wants a peer certificate and OpenSSL's verification result
  // X509_V_OK; both are needed, as OpenSSL reports OK also when the peer
  // sent no certificate at all.
  virtual bool accept(const SSL* ssl);
};

}  // namespace desktop
