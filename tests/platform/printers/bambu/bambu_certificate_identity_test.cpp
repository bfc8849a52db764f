// A Bambu printer's identity from its certificate: one 15-byte common name
// that names a model as a serial, no CA flag, and a chain to the anchors
// for that name (partial chains allowed).
#include "platform/printers/bambu/bambu_certificate_identity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_certificates.h"

namespace {

using tessaline::platform::bambu_certificate_identity;
using test_certificates::issue;
using test_certificates::named;
using test_certificates::Issued;
using test_certificates::Request;

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// Frees the stack but not the certificates in it. The test pushes a certificate that the fixture
// still owns, so a deleter that also released the elements would free it twice.
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

class BambuCertificateIdentity : public testing::Test {
 protected:
  // Builds the root before the intermediate, because the root signs it. Only the root goes into
  // the store, which leaves each test to decide how the intermediate becomes known.
  void SetUp() override {
    root = issue(named({"Test Root"}).as_ca());
    intermediate = issue(named({"Test Device CA"}).as_ca(), &root);
    ASSERT_TRUE(root.cert && intermediate.cert);
    anchors.reset(X509_STORE_new());
    // The store takes its own reference to the certificate, so the fixture's root and the store
    // can be destroyed in either order.
    ASSERT_EQ(X509_STORE_add_cert(anchors.get(), root.cert.get()), 1);
  }

  // Reduces the result to yes or no for tests that only ask whether a certificate is accepted.
  // Leaving out the last argument stands for a peer that sent no further certificates.
  bool identifies(const Issued& leaf, X509_STORE* store, STACK_OF(X509) * untrusted = nullptr) {
    return bambu_certificate_identity(leaf.cert.get(), store, untrusted).has_value();
  }

  Issued root;
  Issued intermediate;
  std::unique_ptr<X509_STORE, StoreFree> anchors;
};

TEST_F(BambuCertificateIdentity, PrinterCertificateNamesSerialAndModel) {
  const Issued leaf = issue(named({"01P00A000000001"}), &root);
  const auto identity = bambu_certificate_identity(leaf.cert.get(), anchors.get(), nullptr);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, tessaline::core::PrinterProtocol::bambu_lan);
  EXPECT_EQ(identity->model, "P1S");
  EXPECT_EQ(identity->serial, "01P00A000000001");
  // Supported and eligible are separate answers: a recognised certificate sets the first and
  // leaves the second false. The texts checked below stay empty, since this call fills in only the
  // protocol, model and serial.
  EXPECT_TRUE(identity->supported);
  EXPECT_FALSE(identity->eligible);
  EXPECT_TRUE(identity->firmware_version.empty() && identity->control_mode.empty() && identity->brand.empty());
}

TEST_F(BambuCertificateIdentity, CertificatesThatAreNoPrinterGiveNothing) {
  // Each request departs in one respect from the one accepted above, and the trusted root signs
  // it, so a refusal comes from that difference and not from the chain. The first row even starts
  // with a valid serial, yet a second common name spoils it.
  const struct {
    const char* name;
    Request request;
  } cases[] = {
      {"two common names", named({"01P00A000000001", "01P00A000000002"})},
      {"14 bytes", named({"01P00A00000001"})},
      {"16 bytes", named({"01P00A0000000012"})},
      {"an unknown prefix", named({"99900A000000001"})},
      {"a hyphen", named({"01P00A-00000001"})},
      {"no common name", named({})},
      {"a CA", named({"01P00A000000001"}).as_ca()},
      {"expired", named({"01P00A000000001"}).valid(-7200, -3600)},
      {"a DNS name that is not the serial", named({"01P00A000000001"}).with_dns({"printer.lan"})},
  };
  for (const auto& c : cases) {
    const Issued leaf = issue(c.request, &root);
    // A null certificate would be refused as well, so without this check a failure to issue one
    // would pass for the expected result.
    ASSERT_TRUE(leaf.cert) << c.name;
    EXPECT_FALSE(identifies(leaf, anchors.get())) << c.name;
  }
  // The reverse of the table: the name is a good serial, and only the issuer is absent from the
  // store.
  const Issued foreign_root = issue(named({"Foreign Root"}).as_ca());
  EXPECT_FALSE(identifies(issue(named({"01P00A000000001"}), &foreign_root), anchors.get())) << "a CA nobody trusts";
  // A null certificate and a null store each give no identity, so callers get an empty result for
  // both.
  EXPECT_FALSE(bambu_certificate_identity(nullptr, anchors.get(), nullptr));
  const Issued leaf = issue(named({"01P00A000000001"}), &root);
  EXPECT_FALSE(bambu_certificate_identity(leaf.cert.get(), nullptr, nullptr));
}

TEST_F(BambuCertificateIdentity, IntermediatesVouchAsAnchorsOrFromThePeersChain) {
  const Issued leaf = issue(named({"09400A000000001"}), &intermediate);
  // With only the root in the store, nothing links the leaf to it, so the chain cannot be built.
  EXPECT_FALSE(identifies(leaf, anchors.get())) << "the intermediate is neither sent nor an anchor";

  std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
  // The push stores the bare pointer without taking a reference, so the fixture's intermediate
  // must outlive the chain.
  sk_X509_push(chain.get(), intermediate.cert.get());
  const auto identity = bambu_certificate_identity(leaf.cert.get(), anchors.get(), chain.get());
  ASSERT_TRUE(identity) << "the peer sent it";
  EXPECT_EQ(identity->model, "H2D");

  // A device intermediate among the anchors vouches on its own.
  std::unique_ptr<X509_STORE, StoreFree> intermediate_only(X509_STORE_new());
  // The root is left out of this store, so the chain ends at a certificate that is not
  // self-signed. OpenSSL accepts that only when partial chains are enabled.
  X509_STORE_add_cert(intermediate_only.get(), intermediate.cert.get());
  EXPECT_TRUE(identifies(leaf, intermediate_only.get()));
}

}  // namespace
