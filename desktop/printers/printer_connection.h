#pragma once
// One open printer connection as the backend sees it, whatever the family
// and its transport: started once, polled whenever its interval has passed,
// destroyed to close. Main thread only.
#include <cstdint>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"

namespace desktop {

// Engine-clock milliseconds between two polls of each kind of connection.
// MQTT sessions are pumped, never blocked on, so they come round often.
inline constexpr std::uint64_t mqtt_poll_ms = 100;
inline constexpr std::uint64_t sdcp_poll_ms = 1500;
inline constexpr std::uint64_t http_poll_ms = 2000;
// How long one HTTP poll may take, all of its requests together.
inline constexpr std::uint64_t http_poll_deadline_ms = 4500;

class PrinterConnection {
 public:
  PrinterConnection() = default;
  PrinterConnection(const PrinterConnection&) = delete;
  PrinterConnection& operator=(const PrinterConnection&) = delete;
  // Closes whatever the connection opened.
  virtual ~PrinterConnection() = default;

  // Called once, before any poll, with the profile the user confirmed and
  // whether media may be sampled. False when this printer cannot be observed
  // with it (an address or credentials the family refuses); a refused
  // connection is destroyed, never polled.
  virtual bool start(const tessaline::core::PrinterProfile& profile, bool media) = 0;
  // One poll at engine time `now`, with the same profile: the printer's
  // snapshot, an offline one when the poll failed.
  virtual tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile,
                                                std::uint64_t now) = 0;
};

}  // namespace desktop
