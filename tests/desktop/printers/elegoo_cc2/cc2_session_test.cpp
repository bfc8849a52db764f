// The Elegoo CC2 session's login and connect inside a private LAN: a scripted
// broker at the far end keeps the CONNECT it is sent, and a host that never
// answers shows that no poll waits long for the TCP handshake. Needs root for
// the network namespaces; skipped otherwise.
#include "desktop/printers/elegoo_cc2/cc2_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/scoped_fd.h"
#include "support/private_lan.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterSnapshot;

tessaline::core::PrinterProfile profile(std::string_view access_code) {
  tessaline::core::PrinterProfile p;
  p.id = 4;
  p.protocol = tessaline::core::PrinterProtocol::elegoo_cc2;
  p.serial = "F01CC2UNIT01";
  p.access_code = access_code;
  p.model = "Centauri Carbon 2";
  return p;
}

desktop::Endpoint broker() {
  desktop::Endpoint endpoint = private_lan::peer();
  endpoint.port = 1883;
  return endpoint;
}

bool readable(int fd, std::uint64_t deadline_ms) {
  const std::uint64_t now = desktop::now_ms();
  pollfd entry{fd, POLLIN, 0};
  return now < deadline_ms && poll(&entry, 1, static_cast<int>(deadline_ms - now)) == 1;
}

// The broker's side of one login: takes the connection, keeps the first whole
// packet it is sent and refuses the login (CONNACK 5), so the session ends.
std::string first_packet_then_refuse(int listener) {
  const std::uint64_t deadline = desktop::now_ms() + 3000;
  if (!readable(listener, deadline)) return "<no connection>";
  const desktop::ScopedFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  std::string received;
  std::size_t size = 0;
  while ((size == 0 || received.size() < size) && readable(connection.get(), deadline)) {
    std::array<char, 512> piece{};
    const ssize_t got = read(connection.get(), piece.data(), piece.size());
    if (got <= 0) break;
    received.append(piece.data(), static_cast<std::size_t>(got));
    size = desktop::mqtt_get_total_length(received, nullptr);
  }
  constexpr std::array<char, 4> refused{0x20, 0x02, 0x00, 0x05};
  (void)!write(connection.get(), refused.data(), refused.size());
  return received;
}

std::string text(std::string_view value) {
  return std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xff)} +
         std::string(value);
}

// Polls until the session is offline, at most `ms`; the last snapshot.
PrinterSnapshot poll_until_offline(desktop::Cc2Session& session, std::uint64_t ms) {
  const std::uint64_t end = desktop::now_ms() + ms;
  PrinterSnapshot snapshot = session.poll();
  while (snapshot.connection != ConnectionState::offline && desktop::now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    snapshot = session.poll();
  }
  return snapshot;
}

// The printer's broker takes the user "elegoo" with the owner's access code;
// a printer whose owner set none takes the firmware default.
TEST(Cc2Session, LogsInAsElegooWithTheAccessCodeOrTheFirmwareDefault) {
  struct Case {
    std::string_view access_code;
    std::string_view password;
  };
  const Case cases[] = {{"lab-cc2-code-7K", "lab-cc2-code-7K"}, {"", "123456"}};
  for (const Case& c : cases) {
    const bool ran = private_lan::run_with_listener(1883, [&](int listener) {
      std::string connect;
      std::thread peer([&] { connect = first_packet_then_refuse(listener); });
      desktop::Cc2Session session;
      ASSERT_TRUE(session.start(broker(), profile(c.access_code)));
      const PrinterSnapshot end = poll_until_offline(session, 4000);
      peer.join();
      EXPECT_EQ(end.connection, ConnectionState::offline) << "a refused login ends the session";

      // CONNECT for MQTT 3.1.1 (level 4) with a user name, a password and a
      // clean session, keep-alive 20 s, then the client id, user and password.
      constexpr std::size_t client_id_at = 14;
      const std::string client_id = connect.substr(client_id_at, 19);
      EXPECT_EQ(client_id.rfind("qv_", 0), 0u) << client_id;
      EXPECT_EQ(client_id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << client_id;
      const std::string body = text("MQTT") + std::string{0x04, static_cast<char>(0xc2), 0x00, 0x14} +
                               text(client_id) + text("elegoo") + text(c.password);
      const std::string expected = std::string{0x10, static_cast<char>(body.size())} + body;
      EXPECT_EQ(connect, expected) << "code " << c.access_code;
    });
    if (!ran) GTEST_SKIP() << "needs root for network namespaces";
  }
}

// Nothing listens on 1883 at the peer: the refused connection ends the
// session at once, not at the start deadline.
TEST(Cc2Session, RefusedConnectionEndsTheSessionAtOnce) {
  const bool ran = private_lan::run_with_listener(1884, [](int) {
    desktop::Cc2Session session;
    const std::uint64_t started = desktop::now_ms();
    ASSERT_TRUE(session.start(broker(), profile("lab-cc2-code-7K")));
    EXPECT_EQ(poll_until_offline(session, 4000).connection, ConnectionState::offline);
    EXPECT_LT(desktop::now_ms() - started, 1500u);
  });
  if (!ran) GTEST_SKIP() << "needs root for network namespaces";
}

// The private LAN's peer never answers, so the handshake never completes: a
// poll waits at most about 100 ms for it and hands the caller's loop back.
TEST(Cc2Session, HandshakeThatNeverCompletesHoldsNoPoll) {
  const bool ran = private_lan::run([] {
    desktop::Cc2Session session;
    ASSERT_TRUE(session.start(broker(), profile("lab-cc2-code-7K")));
    const std::uint64_t sent_before = private_lan::packets_sent();
    for (int poll = 0; poll < 5; ++poll) {
      const std::uint64_t started = desktop::now_ms();
      EXPECT_EQ(session.poll().connection, ConnectionState::connecting) << poll;
      EXPECT_LT(desktop::now_ms() - started, 350u) << poll;
    }
    EXPECT_GT(private_lan::packets_sent(), sent_before) << "the handshake was begun";
  });
  if (!ran) GTEST_SKIP() << "needs root for a private network namespace";
}

}  // namespace
