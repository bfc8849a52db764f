#pragma once
// The engine's connection to one Bambu printer in LAN mode: MQTT 3.1.1 on
// TLS port 8883, logged in as "bblp" with the printer's access code, its
// report topic subscribed, the firmware versions and a full status asked
// for once, and every report merged into one snapshot. After the first
// status report it may take one camera sample. No thread of its own: every
// step runs in `poll`, and waits only within short budgets (the TLS
// connection up to 11 s, the camera sample up to 8.5 s, once each).
#include <memory>
#include <string>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"

namespace desktop {

class BambuSession {
 public:
  BambuSession();
  // Closes the connection without an MQTT DISCONNECT or a TLS close
  // notification; wipes the access code and the send buffer.
  ~BambuSession();
  BambuSession(const BambuSession&) = delete;
  BambuSession& operator=(const BambuSession&) = delete;

  // Prepares a session to the printer at `host` (a local peer) for the
  // profile's printer id, serial (8 to 32 letters and digits), access code
  // (8 letters and digits) and model text; `media` allows the camera sample.
  // False, with nothing kept, when any of them is refused. Sends nothing.
  bool start(const std::string& host, const tessaline::core::PrinterProfile& profile, bool media);

  // One pump step; the snapshot: connecting until the first status report,
  // then online. A step that fails ends the session for good: from then on
  // every poll returns the snapshot, offline, as it stood then. Without
  // `start`, an empty snapshot.
  tessaline::core::PrinterSnapshot poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
