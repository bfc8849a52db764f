// Trust stores from PEM texts, and the default peer policy's last word.
#include "desktop/net/tls/tls_trust_store.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "desktop/net/tls/tls_anchor_policy.h"
#include "support/test_certificates.h"

namespace {

using desktop::make_tls_trust_store;
using desktop::TlsAnchorText;
using test_certificates::issue;
using test_certificates::named;

// The list still belongs to the store, so nothing is freed here.
std::size_t certificates_in(X509_STORE* store) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

TEST(TlsTrustStore, TextsMustHoldExactlyTheirCertificates) {
  // The issued certificate is a temporary that lives until the end of this statement, long enough
  // for pem() to turn it into text.
  const std::string one = test_certificates::pem(issue(named({"A"}).as_ca()).cert.get());
  const std::string two = one + test_certificates::pem(issue(named({"B"}).as_ca()).cert.get());
  // `count` is what the caller claims the text holds. A store is made only if the claim is met
  // exactly, so "cut short" yields nothing although its first certificate is whole. "damaged"
  // swaps four characters for ones outside the base64 alphabet and keeps the length.
  const struct {
    const char* name;
    std::string text;
    std::size_t count;
    bool made;
  } cases[] = {
      {"one", one, 1, true},
      {"two", two, 2, true},
      {"two, said to be one", two, 1, false},
      {"one, said to be two", one, 2, false},
      {"cut short", two.substr(0, two.size() - 40), 2, false},
      {"damaged", one.substr(0, 80) + "!!!!" + one.substr(84), 1, false},
      {"empty", "", 0, false},
      {"not PEM", "hello", 1, false},
  };
  for (const auto& c : cases) {
    const TlsAnchorText texts[] = {{c.text, c.count}};
    desktop::TlsTrustStore store = make_tls_trust_store(texts);
    EXPECT_EQ(store != nullptr, c.made) << c.name;
    if (store) {
      EXPECT_EQ(certificates_in(store.get()), c.count) << c.name;
    }
  }
  const TlsAnchorText both[] = {{one, 1}, {two, 2}};
  desktop::TlsTrustStore store = make_tls_trust_store(both);
  ASSERT_TRUE(store);
  // The texts hold 1 + 2 = 3 certificates, but A is in both, which leaves A and B.
  EXPECT_EQ(certificates_in(store.get()), 2u) << "the same certificate twice is one anchor";
  // This flag lets a chain end at any certificate in the store, even one that is not self-signed.
  EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store.get())) & X509_V_FLAG_PARTIAL_CHAIN);
  EXPECT_FALSE(make_tls_trust_store({}));
}

// OpenSSL reports the verification as OK when the peer sent no certificate
// at all; the policy must want one.
TEST(TlsPeerPolicy, WantsAPeerCertificateBesidesAnOkVerification) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  // A new SSL object that has done no handshake already reports OK and has no peer certificate,
  // which is exactly the state the policy must refuse.
  ASSERT_EQ(SSL_get_verify_result(ssl.get()), X509_V_OK);
  desktop::TlsAnchorPolicy policy(nullptr, "");
  EXPECT_FALSE(policy.accept(ssl.get()));
  desktop::Endpoint endpoint;
  EXPECT_FALSE(policy.configure(ssl.get(), endpoint)) << "no anchors: nothing to trust";
}

}  // namespace
