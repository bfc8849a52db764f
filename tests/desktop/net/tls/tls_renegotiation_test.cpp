// A TLS 1.2 server that asks for a renegotiation once the session carries
// data (a HelloRequest, as "R" does in openssl s_server): the stream refuses
// it, so the peer it judged in the handshake is the peer it talks to until
// the end, whatever certificate a second handshake would have brought.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <memory>
#include <string>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/tls/tls_key_pin_policy.h"
#include "desktop/net/tls/tls_stream.h"
#include "support/test_certificates.h"
#include "support/tls_test_server.h"

namespace {

using desktop::StreamError;
using test_certificates::Issued;
using test_certificates::issue;
using test_certificates::named;

TEST(TlsRenegotiation, AServersRequestIsRefused) {
  const Issued device = issue(named({"device"}));
  const Issued other = issue(named({"device"}));
  struct Case {
    const char* name;
    const Issued* second;  // what the server would present in a second full handshake
    bool full;             // no resumption of the session: certificates again
  };
  const Case cases[] = {
      {"an abbreviated one, resuming the session", &device, false},
      {"a full one with another key under the same name", &other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tls_test_server::Server server{
        .key = device.key.get(), .chain = {device.cert.get()}, .max_version = TLS1_2_VERSION, .then = {}};
    server.then = [&c](SSL* ssl, tls_test_server::Served& served) {
      SSL_write(ssl, "hello", 5);
      if (c.full) SSL_set_options(ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
      SSL_use_certificate(ssl, c.second->cert.get());
      SSL_use_PrivateKey(ssl, c.second->key.get());
      if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) served.failure = ERR_peek_error();
    };
    std::string greeting;
    desktop::StreamRead after{};
    const tls_test_server::Served served = tls_test_server::run(server, [&](std::unique_ptr<desktop::ByteStream> end) {
      desktop::TlsStream stream(std::move(end), std::make_shared<desktop::TlsKeyPinPolicy>(
                                                    desktop::key_pin_of(device.cert.get())));
      desktop::Endpoint endpoint;
      endpoint.address = "192.168.1.40";
      endpoint.port = 9883;
      ASSERT_EQ(stream.connect(endpoint, desktop::now_ms() + 3000), StreamError::none);
      EXPECT_EQ(stream.protocol_version(), "TLSv1.2");
      std::array<char, 16> buffer{};
      const desktop::StreamRead first = stream.read_some(buffer, desktop::now_ms() + 2000);
      greeting.assign(buffer.data(), first.bytes);
      // The HelloRequest comes next: answered with a refusal, and the server
      // ends the session on it.
      after = stream.read_some(buffer, desktop::now_ms() + 2000);
    });
    EXPECT_EQ(greeting, "hello");
    EXPECT_TRUE(served.handshake);
    EXPECT_EQ(served.client_hellos, 1) << "no second handshake began";
    const char* reason = ERR_reason_error_string(served.failure);
    EXPECT_EQ(ERR_GET_REASON(served.failure), SSL_R_NO_RENEGOTIATION)
        << "the server was told no, not: " << (reason == nullptr ? "nothing" : reason);
    EXPECT_EQ(after.bytes, 0u);
    EXPECT_NE(after.error, StreamError::none);
    EXPECT_NE(after.error, StreamError::timed_out) << "the session ended, it did not go on";
  }
}

}  // namespace
