#include "desktop/net/tls/tls_trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace desktop {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Adds the text's certificates to the store; false unless exactly `expected`
// came and the text ended cleanly after the last one.
bool add_text(X509_STORE* store, const TlsAnchorText& text) {
  if (text.pem.empty() || text.pem.size() > INT_MAX) return false;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.pem.data(), static_cast<int>(text.pem.size())));
  if (!bio) return false;
  std::size_t added = 0;
  ERR_clear_error();
  for (;;) {
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    if (X509_STORE_add_cert(store, certificate.get()) != 1) return false;
    ++added;
  }
  // The reader stops at the end of the text with "no start line"; any other
  // error is a damaged certificate.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  return clean_end && added == text.certificates;
}

}  // namespace

TlsTrustStore make_tls_trust_store(std::span<const TlsAnchorText> texts) {
  TlsTrustStore store(X509_STORE_new(), X509_STORE_free);
  if (!store || texts.empty()) return nullptr;
  for (const TlsAnchorText& text : texts) {
    if (!add_text(store.get(), text)) return nullptr;
  }
  if (X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) return nullptr;
  return store;
}

}  // namespace desktop
