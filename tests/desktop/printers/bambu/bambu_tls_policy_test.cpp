// What the engine trusts of Bambu printers: the maker's anchors, parsed once,
// and the session's rules at work in real handshakes (an OpenSSL server on a
// socketpair, with certificates issued here).
#include "desktop/printers/bambu/bambu_tls_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/tls/tls_stream.h"
#include "support/test_certificates.h"
#include "support/tls_test_server.h"

namespace {

using desktop::TlsError;
using test_certificates::Issued;
using test_certificates::issue;
using test_certificates::named;

constexpr const char* serial = "01P00A000000001";

TEST(BambuTlsPolicy, EngineTrustsTheSevenMakerCertificatesAlone) {
  const desktop::TlsTrustStore store = desktop::bambu_trust_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 7);
  EXPECT_EQ(desktop::bambu_trust_store(), store) << "one store for the process";
}

// The maker's root issues device intermediates, and a device intermediate
// the printers' leaves; only the intermediate is an anchor here, as the
// engine holds device intermediates that newer printers leave out of their
// handshake.
class BambuSessionTrust : public testing::Test {
 protected:
  Issued root = issue(named({"Maker Root"}).as_ca());
  Issued device_ca = issue(named({"Maker Device CA"}).as_ca(), &root);
  Issued printer = issue(named({serial}), &device_ca);

  desktop::TlsTrustStore anchors() const {
    const std::string text = test_certificates::pem(device_ca.cert.get());
    const desktop::TlsAnchorText texts[] = {{text, 1}};
    return desktop::make_tls_trust_store(texts);
  }

  // One handshake of the session's policy expecting `expected` against a
  // server presenting `chain` (leaf first) with `key`.
  TlsError handshake(const std::string& expected, EVP_PKEY* key, const std::vector<X509*>& chain,
                     tls_test_server::Served* seen = nullptr) const {
    TlsError error = TlsError::none;
    const tls_test_server::Served served =
        tls_test_server::run({.key = key, .chain = chain, .max_version = 0, .then = {}}, [&](std::unique_ptr<desktop::ByteStream> end) {
          desktop::TlsStream stream(std::move(end), desktop::bambu_serial_policy(expected, anchors()));
          desktop::Endpoint endpoint;
          endpoint.address = "192.168.1.40";
          endpoint.port = 8883;
          stream.connect(endpoint, desktop::now_ms() + 4000);
          error = stream.last_error();
        });
    if (seen != nullptr) *seen = served;
    return error;
  }
};

TEST_F(BambuSessionTrust, ADeviceIntermediateEndsTheChain) {
  const struct {
    const char* name;
    std::vector<X509*> chain;
  } cases[] = {
      {"the leaf alone", {printer.cert.get()}},
      {"the leaf and its issuer", {printer.cert.get(), device_ca.cert.get()}},
      {"the whole chain", {printer.cert.get(), device_ca.cert.get(), root.cert.get()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls_test_server::Served served;
    EXPECT_EQ(handshake(serial, printer.key.get(), c.chain, &served), TlsError::none);
    EXPECT_TRUE(served.handshake);
    EXPECT_EQ(served.server_name, serial) << "the serial is sent as the server name";
  }
}

TEST_F(BambuSessionTrust, TheCertificateMustNameTheSerialAndChainToTheAnchor) {
  const Issued other_printer = issue(named({"01P00A000000002"}), &device_ca);
  const Issued beside_the_anchor = issue(named({serial}), &root);
  const Issued stranger_ca = issue(named({"Maker Device CA"}).as_ca());
  const Issued stranger = issue(named({serial}), &stranger_ca);
  const Issued named_by_dns = issue(named({serial}).with_dns({"printer.local"}), &device_ca);
  const struct {
    const char* name;
    std::string expected;
    const Issued* leaf;
    std::vector<X509*> rest;
  } cases[] = {
      {"another printer's certificate", serial, &other_printer, {}},
      {"the right certificate, another serial expected", "01P00A000000002", &printer, {}},
      {"a serial one character short", "01P00A00000000", &printer, {}},
      {"a DNS name that is not the serial", serial, &named_by_dns, {}},
      {"issued by the root beside the anchor", serial, &beside_the_anchor, {root.cert.get()}},
      {"an issuer of the same name nobody trusts", serial, &stranger, {stranger_ca.cert.get()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<X509*> chain{c.leaf->cert.get()};
    chain.insert(chain.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(handshake(c.expected, c.leaf->key.get(), chain), TlsError::untrusted);
  }
}

}  // namespace
