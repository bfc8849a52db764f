// The key pin policy under a real TLS stream, against an OpenSSL server on
// the other end of a socketpair (nothing reaches any network): only the
// pinned key passes, whatever issued the certificate and whatever it names,
// and no server name is sent.
#include "desktop/net/tls/tls_key_pin_policy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <csignal>

#include <array>
#include <cctype>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/tls/tls_stream.h"
#include "support/test_certificates.h"

namespace {

using desktop::ScopedFd;
using desktop::StreamError;
using desktop::TcpStream;
using desktop::TlsError;
using desktop::TlsKeyPinPolicy;
using desktop::TlsStream;

using test_certificates::Issued;
using test_certificates::issue;
using test_certificates::named;

// The pin the user would type: SHA-256 of the key's SubjectPublicKeyInfo,
// written from the key itself rather than from the certificate.
std::string pin_of(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::array<unsigned char, 32> digest{};
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string hex;
  for (const unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

// The test's stream end: already connected, so connect only says so.
class Adopted final : public desktop::ByteStream {
 public:
  explicit Adopted(ScopedFd fd) { EXPECT_EQ(tcp_.adopt(std::move(fd)), StreamError::none); }
  StreamError connect(const desktop::Endpoint&, std::uint64_t) override { return StreamError::none; }
  desktop::StreamRead read_some(std::span<char> buffer, std::uint64_t deadline) override {
    return tcp_.read_some(buffer, deadline);
  }
  StreamError write_all(std::string_view bytes, std::uint64_t deadline) override { return tcp_.write_all(bytes, deadline); }
  void close() override { tcp_.close(); }
  bool is_open() const override { return tcp_.is_open(); }
  bool has_buffered_bytes() const override { return false; }

 private:
  TcpStream tcp_;
};

struct Served {
  bool handshake = false;
  bool server_name_sent = false;
};

// One handshake between a TLS server presenting `chain` (leaf first) and a
// TLS stream holding `pin`.
TlsError handshake(const std::string& pin, EVP_PKEY* key, const std::vector<X509*>& chain, Served& served,
                   std::string* version = nullptr) {
  // The server writes to a client that may have hung up, as the engine's
  // peers do; the engine ignores SIGPIPE, and so does this test.
  std::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  ScopedFd server_end(ends[1]);
  std::thread server([&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, chain[0]);
    SSL_CTX_use_PrivateKey(ctx, key);
    for (std::size_t i = 1; i < chain.size(); ++i) SSL_CTX_add1_chain_cert(ctx, chain[i]);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, server_end.get());
    served.handshake = SSL_accept(ssl) == 1;
    served.server_name_sent = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) != nullptr;
    if (served.handshake) {
      char byte = 0;
      SSL_read(ssl, &byte, 1);  // until the client closes
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  });
  TlsError error = TlsError::none;
  {
    TlsStream stream(std::make_unique<Adopted>(ScopedFd(ends[0])), std::make_shared<TlsKeyPinPolicy>(pin),
                     desktop::TlsLimits{.connect_ms = 1500, .handshake_ms = 3000});
    desktop::Endpoint endpoint;
    endpoint.address = "192.168.1.40";
    endpoint.port = 9883;
    stream.connect(endpoint, desktop::now_ms() + 4500);
    error = stream.last_error();
    if (version != nullptr) *version = std::string(stream.protocol_version()) + " " + std::string(stream.cipher_name());
  }
  shutdown(server_end.get(), SHUT_RDWR);
  server.join();
  return error;
}

class KeyPin : public testing::Test {
 protected:
  Issued self_signed = issue(named({"not-the-printer.example"}));
  EVP_PKEY* key = self_signed.key.get();
};

TEST_F(KeyPin, ThePinnedKeyPassesWhateverTheCertificateNames) {
  Served served;
  std::string negotiated;
  EXPECT_EQ(handshake(pin_of(key), key, {self_signed.cert.get()}, served, &negotiated), TlsError::none);
  EXPECT_TRUE(served.handshake);
  EXPECT_FALSE(served.server_name_sent);
  EXPECT_EQ(negotiated.substr(0, 5), "TLSv1");
  EXPECT_NE(negotiated.find("TLS_"), std::string::npos) << negotiated;  // the standard cipher name
  EXPECT_EQ(desktop::key_pin_of(self_signed.cert.get()), pin_of(key));
}

TEST_F(KeyPin, AnyOtherPinIsRefused) {
  std::string near = pin_of(key);
  near.back() = near.back() == '0' ? '1' : '0';
  std::string upper = pin_of(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Issued other = issue(named({"other"}));
  struct Case {
    const char* name;
    std::string pin;
    TlsError error;
  };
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
  const Issued authority = issue(named({"Some Authority"}).as_ca());
  const Issued leaf = issue(named({"printer"}), &authority);
  Served served;
  EXPECT_EQ(handshake(pin_of(leaf.key.get()), leaf.key.get(), {leaf.cert.get(), authority.cert.get()}, served),
            TlsError::none);
  EXPECT_EQ(handshake(pin_of(authority.key.get()), leaf.key.get(), {leaf.cert.get(), authority.cert.get()}, served),
            TlsError::untrusted);
}

TEST(KeyPinText, OnlySixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(desktop::valid_key_pin(std::string(64, 'a')));
  EXPECT_TRUE(desktop::valid_key_pin("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a')));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(65, 'a')));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a') + "A"));
  EXPECT_FALSE(desktop::valid_key_pin(std::string(63, 'a') + "g"));
  EXPECT_EQ(desktop::key_pin_of(nullptr), "");
}

}  // namespace
