/*
 * Builds the certificate policy for a printer's TLS connections by pairing the built-in anchors
 * with its serial. The anchors are parsed on first use and then shared.
 */
#include "desktop/printers/bambu/bambu_tls_policy.h"

#include <utility>
#include <vector>

#include "desktop/net/tls/tls_anchor_policy.h"
#include "platform/printers/bambu/bambu_trust_anchors.h"

namespace desktop {

TlsTrustStore bambu_trust_store() {
  // A function-local static is initialised once even when threads race here; a null result is kept
  // too, so parsing is not retried.
  static const TlsTrustStore store = [] {
    std::vector<TlsAnchorText> texts;
    for (const tessaline::platform::BambuAnchorText& text : tessaline::platform::bambu_anchor_set()) {
      texts.push_back({text.pem, text.certificates});
    }
    return make_tls_trust_store(texts);
  }();
  return store;
}

std::shared_ptr<TlsPeerPolicy> bambu_serial_policy(const std::string& serial) {
  return bambu_serial_policy(serial, bambu_trust_store());
}

std::shared_ptr<TlsPeerPolicy> bambu_serial_policy(const std::string& serial, TlsTrustStore anchors) {
  return std::make_shared<TlsAnchorPolicy>(std::move(anchors), serial);
}

}  // namespace desktop
