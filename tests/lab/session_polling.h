#pragma once
// Polling a printer session as the backend does (every 100 ms) in lab tests.
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/model/printer_snapshot.h"
#include "desktop/clock/engine_clock.h"

namespace lab {

// Polls until `done` holds for a snapshot or `ms` have passed; the last snapshot.
template <typename Session, typename Done>
tessaline::core::PrinterSnapshot poll_until(Session& session, std::uint64_t ms, Done done) {
  const std::uint64_t end = desktop::now_ms() + ms;
  tessaline::core::PrinterSnapshot snapshot = session.poll();
  while (!done(snapshot) && desktop::now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    snapshot = session.poll();
  }
  return snapshot;
}

inline bool online(const tessaline::core::PrinterSnapshot& s) {
  return s.connection == tessaline::core::ConnectionState::online;
}
inline bool offline(const tessaline::core::PrinterSnapshot& s) {
  return s.connection == tessaline::core::ConnectionState::offline;
}

// Polls for `ms` whatever the snapshots say; the last one.
template <typename Session>
tessaline::core::PrinterSnapshot poll_for(Session& session, std::uint64_t ms) {
  return poll_until(session, ms, [](const tessaline::core::PrinterSnapshot&) { return false; });
}

}  // namespace lab
