#pragma once
// The engine's connection to one Anycubic printer in LAN mode: its "/info"
// on port 18910 checked against the profile, then MQTT 3.1.1 over TLS on
// port 9883 with the user's key pin, the user's MQTT login, the printer's
// report topics, queries in bursts, every report folded into one snapshot,
// and one camera sample from its FLV stream when media are allowed. No
// thread of its own: every step runs in `poll` and waits only within short
// budgets. Device ids never reach the trace: its topics carry "printer-device".
#include <memory>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"

namespace desktop {

class AnycubicSession {
 public:
  AnycubicSession();
  // Sends DISCONNECT and a TLS close notification when logged in; wipes the
  // login, the pin and the send buffer.
  ~AnycubicSession();
  AnycubicSession(const AnycubicSession&) = delete;
  AnycubicSession& operator=(const AnycubicSession&) = delete;

  // Prepares a session to the printer at `endpoint` (port 18910, a local
  // peer) for the profile: its serial (the printer's cn), its device id (the
  // API key field), key pin (the access code: 64 lower-case hexadecimal
  // digits) and MQTT login (the HTTP user name and password). The printer's
  // "/info" must name a LAN filament printer with that serial; the request is
  // not traced, as the document carries the printer's token. False, with
  // nothing kept, when anything is refused. The first poll connects.
  bool start(const Endpoint& endpoint, const tessaline::core::PrinterProfile& profile, bool media);

  // One step of the session and its snapshot: connecting until the first
  // valid report, then online. A step that fails closes the session for good;
  // from then on every poll returns the same offline snapshot. Without a
  // started session, an empty snapshot.
  tessaline::core::PrinterSnapshot poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
