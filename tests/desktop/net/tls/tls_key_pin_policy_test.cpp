// The key pin policy under a real TLS stream, against an OpenSSL server on
// the other end of a socketpair (nothing reaches any network): only the
// pinned key passes, whatever issued the certificate and whatever it names,
// and no server name is sent.
#include "desktop/net/tls/tls_key_pin_policy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/tls/tls_stream.h"
#include "support/test_certificates.h"
#include "support/tls_test_server.h"

namespace {

using desktop::TlsError;
using desktop::TlsKeyPinPolicy;
using desktop::TlsStream;

using test_certificates::Issued;
using test_certificates::issue;
using test_certificates::named;
using tls_test_server::Served;

// The pin the user would type: SHA-256 of the key's SubjectPublicKeyInfo,
// written from the key itself rather than from the certificate.
std::string pin_of(EVP_PKEY* key) {
  // Must start as null: i2d_PUBKEY then allocates the buffer itself and leaves it to the caller,
  // hence the OPENSSL_free below. Given a non-null pointer, it would write to that address.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::array<unsigned char, 32> digest{};
  unsigned int digest_length = 0;
  // SHA-256 writes exactly 32 bytes, the size of `digest`.
  EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string hex;
  for (const unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    // High half first, so byte 0xAF becomes "af". The 32 bytes give 64 lower-case digits, the only
    // form valid_key_pin accepts.
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

// One handshake between a TLS server presenting `chain` (leaf first) and a
// TLS stream holding `pin`.
TlsError handshake(const std::string& pin, EVP_PKEY* key, const std::vector<X509*>& chain, Served& served,
                   std::string* version = nullptr) {
  TlsError error = TlsError::none;
  served = tls_test_server::run({.key = key, .chain = chain, .max_version = 0, .then = {}}, [&](std::unique_ptr<desktop::ByteStream> end) {
    // The two limits add up to the 4500 ms allowed to connect below, so the overall deadline does
    // not cut either phase short.
    TlsStream stream(std::move(end), std::make_shared<TlsKeyPinPolicy>(pin),
                     desktop::TlsLimits{.connect_ms = 1500, .handshake_ms = 3000});
    desktop::Endpoint endpoint;
    endpoint.address = "192.168.1.40";
    endpoint.port = 9883;
    stream.connect(endpoint, desktop::now_ms() + 4500);
    // Connect's own result is a StreamError. The TlsError that tells a wrong key from an unusable
    // pin comes from last_error(), read here because the stream ends with this lambda.
    error = stream.last_error();
    if (version != nullptr) *version = std::string(stream.protocol_version()) + " " + std::string(stream.cipher_name());
  });
  return error;
}

// Each test gets a fresh fixture, and with it a newly issued certificate.
class KeyPin : public testing::Test {
 protected:
  Issued self_signed = issue(named({"not-the-printer.example"}));
  // Borrowed from self_signed, which owns the key. It must stay declared after it, since members
  // are initialised in the order of declaration.
  EVP_PKEY* key = self_signed.key.get();
};

TEST_F(KeyPin, ThePinnedKeyPassesWhateverTheCertificateNames) {
  Served served;
  std::string negotiated;
  EXPECT_EQ(handshake(pin_of(key), key, {self_signed.cert.get()}, served, &negotiated), TlsError::none);
  EXPECT_TRUE(served.handshake);
  EXPECT_FALSE(served.server_name_sent);
  // Five characters match TLSv1.2 as well as TLSv1.3, so the test does not depend on which one is
  // negotiated.
  EXPECT_EQ(negotiated.substr(0, 5), "TLSv1");
  // "TLS_" cannot match the version text, which has a "v" there. OpenSSL's own names for TLS 1.2
  // ciphers, such as ECDHE-RSA-AES128-GCM-SHA256, do not contain it either.
  EXPECT_NE(negotiated.find("TLS_"), std::string::npos) << negotiated;  // the standard cipher name
  // The pin computed from the certificate must equal the one computed from the bare key, or a pin
  // taken from one would not match the other.
  EXPECT_EQ(desktop::key_pin_of(self_signed.cert.get()), pin_of(key));
}

TEST_F(KeyPin, AnyOtherPinIsRefused) {
  std::string near = pin_of(key);
  // Changes 0 to 1 and anything else to 0, so the pin always differs while remaining 64 valid
  // digits. It therefore gets as far as being compared with the key.
  near.back() = near.back() == '0' ? '1' : '0';
  std::string upper = pin_of(key);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Issued other = issue(named({"other"}));
  struct Case {
    const char* name;
    std::string pin;
    TlsError error;
  };
  // Two kinds of failure: a well-formed pin for another key is untrusted, while a malformed pin is
  // a setup error even though it derives from the right key. substr(1) leaves 63 of the 64 digits.
  const Case cases[] = {
      {"last digit differs", near, TlsError::untrusted},
      {"another key's pin", pin_of(other.key.get()), TlsError::untrusted},
      {"upper-case digits", upper, TlsError::setup},
      {"63 digits", pin_of(key).substr(1), TlsError::setup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served;
    EXPECT_EQ(handshake(c.pin, key, {self_signed.cert.get()}, served), c.error);
  }
}

TEST_F(KeyPin, OnlyThePeersOwnKeyCountsInAChain) {
  const Issued root = issue(named({"Some Root"}).as_ca());
  const Issued intermediate = issue(named({"Some Intermediate"}).as_ca(), &root);
  const Issued leaf = issue(named({"printer"}), &intermediate);
  // The vectors hold borrowed pointers, so the three Issued objects must outlive each handshake.
  // The leaf comes first because it is the server's own certificate.
  const std::vector<X509*> whole = {leaf.cert.get(), intermediate.cert.get(), root.cert.get()};
  const std::vector<X509*> without_root = {leaf.cert.get(), intermediate.cert.get()};
  struct Case {
    const char* name;
    EVP_PKEY* pinned;
    const std::vector<X509*>* presented;
    TlsError error;
  };
  const Case cases[] = {
      {"the leaf's key", leaf.key.get(), &whole, TlsError::none},
      {"the leaf's key, no root sent", leaf.key.get(), &without_root, TlsError::none},
      {"the intermediate's key", intermediate.key.get(), &whole, TlsError::untrusted},
      {"the intermediate's key, no root sent", intermediate.key.get(), &without_root, TlsError::untrusted},
      {"the root's key", root.key.get(), &whole, TlsError::untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served;
    // The server proves possession of the leaf's key in each row; only the pin and the chain sent
    // vary. Pinning an issuer must not admit the certificates it signed.
    EXPECT_EQ(handshake(pin_of(c.pinned), leaf.key.get(), *c.presented, served), c.error);
    // The server's view must agree: its handshake completes only if the client accepted the key.
    EXPECT_EQ(served.handshake, c.error == TlsError::none);
  }
}

TEST(KeyPinText, OnlySixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(desktop::valid_key_pin(std::string(64, 'a')));
  EXPECT_TRUE(desktop::valid_key_pin("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // One digit too few and one too many, then 64 characters with a wrong last one: "A" is hex but
  // upper case, and "g" is the first letter past the hex digits.
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a')));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(65, 'a')));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a') + "A"));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a') + "g"));
  // A missing certificate gives an empty text and no crash.
  EXPECT_EQ(desktop::key_pin_of(nullptr), "");
}

}  // namespace
