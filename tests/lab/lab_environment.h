#pragma once
// What the lab runner tells a test about the lab LAN (LAB_* variables).
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/net/endpoint.h"

namespace lab {

// The variable's value; empty when the runner did not set it.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

inline desktop::Endpoint printer(std::uint16_t port, int index = 0) {
  desktop::Endpoint endpoint;
  endpoint.address = env(("LAB_PRINTER_" + std::to_string(index)).c_str());
  endpoint.port = port;
  return endpoint;
}

// Packets this namespace's LAN interface has sent so far.
inline std::uint64_t lan_packets_sent() {
  std::ifstream counter("/sys/class/net/" + env("LAB_IFACE") + "/statistics/tx_packets");
  std::uint64_t packets = 0;
  counter >> packets;
  return packets;
}

// The count once the interface has sent nothing for 300 ms (at most 3 s of
// waiting): the closing packets of a connection the test itself made a moment
// ago would otherwise count against the code under test.
inline std::uint64_t lan_packets_sent_when_quiet() {
  std::uint64_t packets = lan_packets_sent();
  for (int waited = 0; waited < 3000; waited += 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t now = lan_packets_sent();
    if (now == packets) break;
    packets = now;
  }
  return packets;
}

}  // namespace lab
