#pragma once
// A TLS server (OpenSSL) on one end of a socketpair, on a thread of its own,
// and the client's end as an already connected byte stream: a test puts a
// TlsStream with the policy under test on that end and sees what the server
// saw. Nothing reaches any network.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <csignal>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/net/scoped_fd.h"
#include "desktop/net/stream/tcp_stream.h"

namespace tls_test_server {

// The client's end: already connected, so connect only says so.
class Adopted final : public desktop::ByteStream {
 public:
  explicit Adopted(desktop::ScopedFd fd) { EXPECT_EQ(tcp_.adopt(std::move(fd)), desktop::StreamError::none); }
  desktop::StreamError connect(const desktop::Endpoint&, std::uint64_t) override { return desktop::StreamError::none; }
  desktop::StreamRead read_some(std::span<char> buffer, std::uint64_t deadline) override {
    return tcp_.read_some(buffer, deadline);
  }
  desktop::StreamError write_all(std::string_view bytes, std::uint64_t deadline) override {
    return tcp_.write_all(bytes, deadline);
  }
  void close() override { tcp_.close(); }
  bool is_open() const override { return tcp_.is_open(); }
  bool has_buffered_bytes() const override { return false; }

 private:
  desktop::TcpStream tcp_;
};

// What the server saw.
struct Served {
  bool handshake = false;          // the first handshake completed
  bool server_name_sent = false;   // the client sent a server name
  std::string server_name;
  int client_hellos = 0;           // handshakes the client began, renegotiations included
  unsigned long failure = 0;       // the first OpenSSL error after the handshake, 0 when none
};

struct Server {
  EVP_PKEY* key = nullptr;
  std::vector<X509*> chain;  // leaf first; the leaf alone is sent when it is the only one
  int max_version = 0;       // 0: the library's highest; TLS1_2_VERSION for a TLS 1.2 session
  // After the handshake, on the server's thread (null: nothing); the server
  // then reads until the client goes, keeping the first error it meets.
  std::function<void(SSL*, Served&)> then;
};

inline int count_client_hello(SSL* ssl, int*, void*) {
  auto* served = static_cast<Served*>(SSL_get_app_data(ssl));
  if (served != nullptr) ++served->client_hellos;
  return SSL_CLIENT_HELLO_SUCCESS;
}

// Runs `client` (given the client's end of the pair) against the server and
// returns what the server saw once the client is done and its end closed.
inline Served run(const Server& server, const std::function<void(std::unique_ptr<desktop::ByteStream>)>& client) {
  // The server writes to a client that may have hung up, as the engine's
  // peers do; the engine ignores SIGPIPE, and so does this test.
  std::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  desktop::ScopedFd server_end(ends[1]);
  Served served;
  std::thread thread([&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (server.max_version != 0) SSL_CTX_set_max_proto_version(ctx, server.max_version);
    SSL_CTX_set_client_hello_cb(ctx, count_client_hello, nullptr);
    SSL_CTX_use_certificate(ctx, server.chain[0]);
    SSL_CTX_use_PrivateKey(ctx, server.key);
    for (std::size_t i = 1; i < server.chain.size(); ++i) SSL_CTX_add1_chain_cert(ctx, server.chain[i]);
    SSL* ssl = SSL_new(ctx);
    SSL_set_app_data(ssl, &served);
    SSL_set_fd(ssl, server_end.get());
    served.handshake = SSL_accept(ssl) == 1;
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    served.server_name_sent = name != nullptr;
    if (name != nullptr) served.server_name = name;
    if (served.handshake) {
      ERR_clear_error();
      if (server.then) server.then(ssl, served);
      char byte = 0;
      while (SSL_read(ssl, &byte, 1) > 0) {
      }
      if (served.failure == 0) served.failure = ERR_peek_error();
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  });
  client(std::make_unique<Adopted>(desktop::ScopedFd(ends[0])));
  shutdown(server_end.get(), SHUT_RDWR);
  thread.join();
  return served;
}

}  // namespace tls_test_server
