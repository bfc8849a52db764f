// The TLS stream on the TCP stream against real TLS peers on the lab LAN
// (lab/sims/tls_peer.py, leaves from the lab CA with the common name
// 01P00A000000001): 8883 echoes, 8884 greets and closes with a close
// notification, 8885 sends 100000 bytes, 8886 never answers a handshake,
// 8887 hangs up at once, 8888 offers no certificate, 8889 has a leaf of a
// CA nobody trusts, 8890 a leaf with another name; nothing listens on 8899.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/tls/tls_anchor_policy.h"
#include "desktop/net/tls/tls_stream.h"
#include "desktop/net/tls/tls_trust_store.h"
#include "lab_environment.h"

using desktop::StreamError;
using desktop::StreamRead;
using desktop::TlsError;
using desktop::TlsLimits;
using desktop::TlsStream;

namespace {

constexpr const char* printer_name = "01P00A000000001";

std::uint64_t in_ms(std::uint64_t ms) { return desktop::now_ms() + ms; }

std::string lab_ca_text() {
  std::ifstream file(std::string(LAB_CA_DIR) + "/ca.pem");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

desktop::TlsTrustStore lab_anchors() {
  static const std::string text = lab_ca_text();
  const desktop::TlsAnchorText anchors[] = {{text, 1}};
  return desktop::make_tls_trust_store(anchors);
}

std::shared_ptr<desktop::TlsPeerPolicy> named(const std::string& name) {
  return std::make_shared<desktop::TlsAnchorPolicy>(lab_anchors(), name);
}

std::unique_ptr<TlsStream> tls(std::shared_ptr<desktop::TlsPeerPolicy> policy, TlsLimits limits = {}) {
  return std::make_unique<TlsStream>(std::make_unique<desktop::TcpStream>(), std::move(policy), limits);
}

// Reads until `wanted` bytes came, the stream ended or the deadline passed.
std::string read_up_to(TlsStream& stream, std::size_t wanted, std::uint64_t deadline_ms, StreamError& last) {
  std::string got;
  std::array<char, 1500> piece{};
  last = StreamError::none;
  while (got.size() < wanted) {
    const StreamRead read = stream.read_some(piece, deadline_ms);
    if (read.error != StreamError::none) {
      last = read.error;
      break;
    }
    got.append(piece.data(), read.bytes);
  }
  return got;
}

// Records what OpenSSL asked of it; refuses a chosen depth or the whole
// connection after the handshake; or, like a key pin, takes any chain.
class RecordingPolicy final : public desktop::TlsAnchorPolicy {
 public:
  RecordingPolicy() : TlsAnchorPolicy(lab_anchors(), printer_name) {}
  int verify(int preverified, X509_STORE_CTX* store) override {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    depths += std::to_string(depth) + (preverified == 1 ? "+" : "-");
    if (depth == refuse_depth) return 0;
    if (take_any) {
      X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    }
    return preverified;
  }
  bool accept(const SSL* ssl) override {
    accepted_peer = SSL_get0_peer_certificate(ssl) != nullptr;
    return refuse_after ? false : TlsPeerPolicy::accept(ssl);
  }
  std::string depths;
  int refuse_depth = -1;
  bool take_any = false;
  bool refuse_after = false;
  bool accepted_peer = false;
};

class TlsStreamLab : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(lab::env("LAB_PRINTER_0").empty()) << "run inside the printer lab";
    ASSERT_TRUE(lab_anchors()) << "the lab CA at " << LAB_CA_DIR;
  }
};

}  // namespace

TEST_F(TlsStreamLab, CarriesBytesBothWaysAndNamesWhatWasNegotiated) {
  auto stream = tls(named(printer_name));
  EXPECT_TRUE(stream->protocol_version().empty());
  const std::uint64_t connecting = desktop::now_ms();
  ASSERT_EQ(stream->connect(lab::printer(8883), in_ms(5000)), StreamError::none);
  std::printf("TCP connect and TLS handshake: %llu ms\n",
              static_cast<unsigned long long>(desktop::now_ms() - connecting));
  EXPECT_TRUE(stream->is_open());
  EXPECT_EQ(stream->protocol_version(), "TLSv1.3");
  EXPECT_FALSE(stream->cipher_name().empty());
  EXPECT_EQ(stream->cipher_name().substr(0, 4), "TLS_");

  ASSERT_EQ(stream->write_all("ping over tls", in_ms(1000)), StreamError::none);
  StreamError last = StreamError::none;
  EXPECT_EQ(read_up_to(*stream, 13, in_ms(2000), last), "ping over tls");

  // A read with nothing to come times out and leaves the stream usable.
  std::array<char, 64> buffer{};
  const std::uint64_t started = desktop::now_ms();
  EXPECT_EQ(stream->read_some(buffer, started + 300).error, StreamError::timed_out);
  EXPECT_EQ(stream->last_error(), TlsError::timed_out);
  EXPECT_GE(desktop::now_ms() - started, 300u);
  EXPECT_EQ(stream->read_some(buffer, desktop::now_ms()).error, StreamError::timed_out) << "a look without a wait";
  ASSERT_EQ(stream->write_all("again", in_ms(1000)), StreamError::none);
  EXPECT_EQ(read_up_to(*stream, 5, in_ms(2000), last), "again");

  stream->notify_close();
  stream->close();
  EXPECT_FALSE(stream->is_open());
  EXPECT_EQ(stream->write_all("after", in_ms(1000)), StreamError::closed);
  EXPECT_EQ(stream->read_some(buffer, in_ms(100)).error, StreamError::closed);
}

TEST_F(TlsStreamLab, LongReplyArrivesWholeAcrossRecordsAndReads) {
  auto stream = tls(named(printer_name));
  ASSERT_EQ(stream->connect(lab::printer(8885), in_ms(5000)), StreamError::none);
  StreamError last = StreamError::none;
  const std::string got = read_up_to(*stream, 100000, in_ms(5000), last);
  ASSERT_EQ(got.size(), 100000u) << "ended with " << static_cast<int>(last);
  EXPECT_EQ(got.substr(0, 12), "012345678901");
  EXPECT_EQ(got.substr(99990), "0123456789");
  EXPECT_FALSE(stream->has_buffered_bytes());
}

TEST_F(TlsStreamLab, PeerClosingWithNotificationEndsTheStream) {
  auto stream = tls(named(printer_name));
  ASSERT_EQ(stream->connect(lab::printer(8884), in_ms(5000)), StreamError::none);
  StreamError last = StreamError::none;
  EXPECT_EQ(read_up_to(*stream, 100, in_ms(3000), last), "hello");
  EXPECT_EQ(last, StreamError::closed);
  EXPECT_EQ(stream->last_error(), TlsError::closed);
}

TEST_F(TlsStreamLab, RefusedPeersEndWithTheirReason) {
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string expected_name;
    TlsError error;
    StreamError stream_error;
  };
  const Case cases[] = {
      {"a certificate of another name", 8890, printer_name, TlsError::untrusted, StreamError::failed},
      {"the right certificate for another name", 8883, "01P00A000000002", TlsError::untrusted, StreamError::failed},
      {"a CA nobody trusts", 8889, printer_name, TlsError::untrusted, StreamError::failed},
      {"no certificate at all", 8888, printer_name, TlsError::handshake, StreamError::failed},
      {"a hang-up in the handshake", 8887, printer_name, TlsError::closed, StreamError::closed},
      {"nothing listening", 8899, printer_name, TlsError::refused, StreamError::refused},
  };
  for (const Case& c : cases) {
    auto stream = tls(named(c.expected_name));
    const std::uint64_t started = desktop::now_ms();
    EXPECT_EQ(stream->connect(lab::printer(c.port), in_ms(5000)), c.stream_error) << c.name;
    EXPECT_EQ(stream->last_error(), c.error) << c.name << ": " << desktop::tls_error_name(stream->last_error());
    EXPECT_LT(desktop::now_ms() - started, 1000u) << c.name << " needs no time-out";
    EXPECT_FALSE(stream->is_open()) << c.name;
    std::array<char, 16> buffer{};
    EXPECT_EQ(stream->read_some(buffer, in_ms(50)).error, StreamError::closed) << c.name;
  }
}

TEST_F(TlsStreamLab, StalledHandshakeAndSilentHostEndAtTheirLimits) {
  // A deadline already reached sends nothing. Counted first: the silent host
  // below leaves the kernel asking for its address (ARP) once a second for a
  // while after the connect has given up.
  auto stream = tls(named(printer_name), TlsLimits{1000, 600});
  const std::uint64_t sent_before = lab::lan_packets_sent_when_quiet();
  EXPECT_EQ(stream->connect(lab::printer(8883), desktop::now_ms()), StreamError::timed_out);
  EXPECT_EQ(lab::lan_packets_sent(), sent_before);

  stream = tls(named(printer_name), TlsLimits{1000, 600});
  std::uint64_t started = desktop::now_ms();
  EXPECT_EQ(stream->connect(lab::printer(8886), in_ms(5000)), StreamError::timed_out);
  std::uint64_t took = desktop::now_ms() - started;
  EXPECT_EQ(stream->last_error(), TlsError::timed_out);
  EXPECT_GE(took, 600u);
  EXPECT_LT(took, 900u) << "the handshake limit";

  // The caller's deadline comes before the handshake limit.
  stream = tls(named(printer_name), TlsLimits{1000, 10000});
  started = desktop::now_ms();
  EXPECT_EQ(stream->connect(lab::printer(8886), in_ms(400)), StreamError::timed_out);
  took = desktop::now_ms() - started;
  EXPECT_GE(took, 400u);
  EXPECT_LT(took, 700u);

  // An address on the LAN where no host answers: the TCP connect's limit.
  desktop::Endpoint silent = lab::printer(8883);
  const std::string network = lab::env("LAB_NETWORK");
  silent.address = network.substr(0, network.rfind('.')) + ".200";
  stream = tls(named(printer_name), TlsLimits{500, 10000});
  started = desktop::now_ms();
  EXPECT_EQ(stream->connect(silent, in_ms(5000)), StreamError::timed_out);
  took = desktop::now_ms() - started;
  EXPECT_GE(took, 500u);
  EXPECT_LT(took, 800u);
}

TEST_F(TlsStreamLab, PolicyDecidesEachCertificateAndTheConnection) {
  auto policy = std::make_shared<RecordingPolicy>();
  auto stream = tls(policy);
  ASSERT_EQ(stream->connect(lab::printer(8883), in_ms(5000)), StreamError::none);
  EXPECT_EQ(policy->depths, "1+0+") << "the anchor first, the leaf last";
  EXPECT_TRUE(policy->accepted_peer);

  // Refusing the leaf, or the connection after the handshake, fails it as untrusted.
  policy = std::make_shared<RecordingPolicy>();
  policy->refuse_depth = 0;
  stream = tls(policy);
  EXPECT_EQ(stream->connect(lab::printer(8883), in_ms(5000)), StreamError::failed);
  EXPECT_EQ(stream->last_error(), TlsError::untrusted);
  policy = std::make_shared<RecordingPolicy>();
  policy->refuse_after = true;
  stream = tls(policy);
  EXPECT_EQ(stream->connect(lab::printer(8883), in_ms(5000)), StreamError::failed);
  EXPECT_EQ(stream->last_error(), TlsError::untrusted);
  EXPECT_TRUE(policy->accepted_peer);

  // A policy of its own (a key pin, say) may take a chain no anchor vouches
  // for, by clearing OpenSSL's error as it accepts.
  policy = std::make_shared<RecordingPolicy>();
  policy->take_any = true;
  stream = tls(policy);
  ASSERT_EQ(stream->connect(lab::printer(8889), in_ms(5000)), StreamError::none);
  EXPECT_NE(policy->depths.find('-'), std::string::npos) << "OpenSSL itself refused the chain: " << policy->depths;
  ASSERT_EQ(stream->write_all("pinned", in_ms(1000)), StreamError::none);
}
