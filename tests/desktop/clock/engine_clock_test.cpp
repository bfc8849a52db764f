/*
 * Checks that the millisecond and microsecond clock readers agree, and how an endpoint writes its
 * origin and keeps its fields when copied or moved.
 */
#include "desktop/net/endpoint.h"
#include "desktop/clock/engine_clock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(EngineClock, MonotonicAndBothReadersShareOneOrigin) {
  std::uint64_t last = desktop::now_ms();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t ms = desktop::now_ms();
    // Read between two millisecond readings, so with a shared origin its whole milliseconds must
    // fall within them: 5999 us counts as 5.
    const std::int64_t us = esp_timer_get_time();
    const std::uint64_t ms_after = desktop::now_ms();
    EXPECT_GE(ms, last);
    EXPECT_GE(static_cast<std::uint64_t>(us / 1000), ms);
    EXPECT_LE(static_cast<std::uint64_t>(us / 1000), ms_after);
    last = ms;
  }
  const std::uint64_t before = desktop::now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Allows one millisecond less than the sleep.
  EXPECT_GE(desktop::now_ms() - before, 19u);
}

// Port 80 is the HTTP default and is left out; port 0 is written like other ports, and an empty
// address is not refused.
TEST(Endpoint, OriginOmitsOnlyPortEighty) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* origin;
  } cases[] = {
      {"192.168.1.20", 80, "http://192.168.1.20"},
      {"192.168.1.20", 7125, "http://192.168.1.20:7125"},
      {"10.0.0.5", 0, "http://10.0.0.5:0"},
      {"", 80, "http://"},
      {"", 8080, "http://:8080"},
  };
  for (const Case& c : cases) {
    desktop::Endpoint e;
    e.address = c.address;
    e.port = c.port;
    EXPECT_EQ(e.origin(), c.origin);
  }
}

TEST(Endpoint, CopyKeepsStaticEvidenceLabel) {
  static const char label[] = "txt-model";
  desktop::Endpoint e;
  e.address = "192.168.0.9";
  e.evidence = label;
  e.protocol = tessaline::core::PrinterProtocol::octoprint;
  desktop::Endpoint copy = e;
  // Compares pointers, not text: the copy must refer to the same static array.
  EXPECT_EQ(copy.evidence, label);
  EXPECT_EQ(copy.protocol, e.protocol);
  desktop::Endpoint moved = std::move(copy);
  EXPECT_EQ(moved.address, "192.168.0.9");
  EXPECT_EQ(moved.evidence, label);
}
