/*
 * Learns who a Bambu printer is from its TLS certificate alone. The probe opens a TlsStream on
 * port 8883 with a policy object it shares with the stream; the policy extracts the identity while
 * the handshake verifies the chain, and the probe collects it once the stream is closed.
 */
#include "desktop/discovery/bambu_certificate_probe.h"

#include <memory>
#include <utility>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/tls/tls_anchor_policy.h"
#include "desktop/net/tls/tls_stream.h"
#include "desktop/printers/bambu/bambu_tls_policy.h"
#include "platform/printers/bambu/bambu_certificate_identity.h"

namespace desktop {
namespace {

using tessaline::platform::PrinterDiscoveryIdentity;

constexpr std::uint16_t mqtt_port = 8883;
constexpr TlsLimits probe_limits{1000, 10000};

// The anchors without a name to check: the name is what the probe wants to
// learn. The printer's certificate must then carry an identity of its own,
// or the handshake fails.
class CertificateIdentityPolicy final : public TlsAnchorPolicy {
 public:
  CertificateIdentityPolicy() : TlsAnchorPolicy(bambu_trust_store(), {}) {}

  int verify(int preverified, X509_STORE_CTX* store) override {
    // Depth 0 is the printer's own certificate; for the issuers above it the library's verdict
    // stands. Clearing the identity first means a certificate that fails the chain check leaves
    // none behind.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    identity_.reset();
    if (preverified == 1) {
      identity_ = tessaline::platform::bambu_certificate_identity(X509_STORE_CTX_get_current_cert(store), anchors(),
                                                                   X509_STORE_CTX_get0_untrusted(store));
    }
    return identity_ ? 1 : 0;
  }

  std::optional<PrinterDiscoveryIdentity> take_identity() { return std::exchange(identity_, std::nullopt); }

 private:
  std::optional<PrinterDiscoveryIdentity> identity_;
};

}  // namespace

std::optional<PrinterDiscoveryIdentity> bambu_certificate_probe(const std::string& address) {
  auto policy = std::make_shared<CertificateIdentityPolicy>();
  TlsStream stream(std::make_unique<TcpStream>(), policy, probe_limits);
  Endpoint endpoint;
  endpoint.address = address;
  endpoint.port = mqtt_port;
  // One absolute deadline covers both phases: 1000 + 10000 puts it 11 s from now.
  const bool connected =
      stream.connect(endpoint, now_ms() + probe_limits.connect_ms + probe_limits.handshake_ms) == StreamError::none;
  stream.close();
  if (!connected) return std::nullopt;
  return policy->take_identity();
}

}  // namespace desktop
