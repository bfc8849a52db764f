// The Elegoo CC2 session's connect inside a private LAN: a refused connection
// ends it at once, and a host that never answers shows that no poll waits
// long for the TCP handshake. Needs root for the network namespaces; skipped
// otherwise.
#include "desktop/printers/elegoo_cc2/cc2_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/clock/engine_clock.h"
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
