#pragma once
// TLS (OpenSSL) on a lower byte stream, itself a byte stream: a session
// above it never learns whether its bytes went through TLS. The stream
// connects the layer below first, then runs the handshake; both have limits
// of their own within the caller's deadline. What counts as a trusted peer
// is the peer policy's (tls_peer_policy.h); the stream always asks for peer
// verification, wants TLS 1.2 at least, trusts nothing by itself and refuses
// a peer's request to renegotiate, so the peer judged in the handshake is
// the peer to the end.
//
// Reads and writes wait on the lower stream within the caller's deadline,
// and a write that TLS must repeat goes again with the same bytes. A stream
// is used by one thread at a time; streams of their own may run on several
// threads at once.
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/net/stream/byte_stream.h"
#include "desktop/net/tls/tls_error.h"
#include "desktop/net/tls/tls_lower_bio.h"
#include "desktop/net/tls/tls_peer_policy.h"

namespace desktop {

struct TlsLimits {
  std::uint64_t connect_ms = 1000;     // the connect of the stream below
  std::uint64_t handshake_ms = 10000;  // the handshake, counted from its start
};

class TlsStream final : public ByteStream {
 public:
  // `lower` is not connected (connect connects it); `policy` decides the
  // peer's trust for every connection of this stream and is shared with a
  // caller that wants to read what it learned.
  TlsStream(std::unique_ptr<ByteStream> lower, std::shared_ptr<TlsPeerPolicy> policy, TlsLimits limits = {});
  ~TlsStream() override;

  // The lower stream within min(deadline, now + connect_ms), then the
  // handshake within min(deadline, its start + handshake_ms), then the
  // policy's acceptance. A failure after the lower connect closes both layers.
  StreamError connect(const Endpoint& endpoint, std::uint64_t deadline_ms) override;
  StreamRead read_some(std::span<char> buffer, std::uint64_t deadline_ms) override;
  StreamError write_all(std::string_view bytes, std::uint64_t deadline_ms) override;
  // Closes TLS without a close notification, then the stream below.
  void close() override;
  bool is_open() const override;
  bool has_buffered_bytes() const override;

  // Why the last operation failed; none after one that succeeded.
  TlsError last_error() const { return error_; }

  // One close notification to the peer without waiting for room or an
  // answer, for a peer that wants to see the session end; close() still
  // closes. Does nothing when no handshake completed.
  void notify_close();

  // The negotiated protocol version ("TLSv1.3") and the cipher suite's
  // standard name; empty while no handshake has completed.
  std::string_view protocol_version() const;
  std::string_view cipher_name() const;

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };

  static int verify_callback(int preverified, X509_STORE_CTX* store);
  TlsError begin_session(const Endpoint& endpoint);
  TlsError handshake(std::uint64_t deadline_ms);
  // The error of an SSL call that returned `result` and will not be retried.
  TlsError failure(int result, bool handshaking);
  StreamError fail(TlsError error);
  void drop_session();

  std::unique_ptr<ByteStream> lower_;
  std::shared_ptr<TlsPeerPolicy> policy_;
  TlsLimits limits_;
  TlsLowerLink link_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;  // owns the lower BIO too
  bool established_ = false;           // the handshake completed and the policy accepted
  bool policy_refused_ = false;        // the policy's verify refused a certificate
  TlsError error_ = TlsError::none;
};

}  // namespace desktop
